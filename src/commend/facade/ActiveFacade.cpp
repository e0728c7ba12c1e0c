// The facade of a participant with threads: its components, its receive
// threads and their loop, and the three shutdown steps.
#include "commend/commend_activeFacade.h"

#include <cstring>

#include "advlog/advlog_logger.h"
#include "commend/commend_writerServiceKeys.h"
#include "event/event_activeDatabase.h"
#include "facade/FacadeComponents.h"
#include "facade/FacadeImpl.h"
#include "facade/FacadeSubmodule.h"
#include "log/CommendCursor.h"
#include "log/CommendLog.h"
#include "netio/netio_configurator.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_threadFactory.h"
#include "pavo/atomic.hpp"
#include "reda/guards.hpp"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_worker.h"

namespace {

using pavo::commend::facadeComponents;

// Marks a reference to no record. Failure and shutdown paths test for it with isSet to learn
// whether a table, record or resource was ever made.
constexpr REDAWeakReference kUnset = REDA_WEAK_REFERENCE_INVALID;
// An RTPS header; shorter datagrams carry nothing to parse.
constexpr uint32_t kRtpsHeaderSize = 20;

// Gives SemaphoreGuard this module's log messages, so the users of the guard only test ok() and
// return.
struct MutexReport {
    static void takeFailed() { COMMENDLog_exception(kSubmodule, &MOX_LOG_MUTEX_TAKE_FAILURE); }
    static void giveFailed() { COMMENDLog_exception(kSubmodule, &MOX_LOG_MUTEX_GIVE_FAILURE); }
};
using MutexGuard = pavo::osapi::SemaphoreGuard<MutexReport>;

// The argument of a receive thread. addOneReceiveThread owns it until the thread has been created;
// from then on the thread does, and endReceiveThread frees it.
struct LoopData {
    COMMENDActiveFacade *facade;
    REDAWeakReference record;   // the thread's "RCV" record
    REDAWeakReference resource; // the bound receive resource, or unset
    REDAWorker *worker;
};

// The acquire load pairs with the release store in setState: a thread that reads a state also sees
// what was written to the facade before that state was set.
int32_t stateOf(const COMMENDActiveFacade *facade) {
    return pavo::loadAcquire(facade->state);
}

void setState(COMMENDActiveFacade *facade, int32_t state) {
    pavo::storeRelease(facade->state, state);
}

// Both parts must be valid; a reference with a manager but the invalid index counts as unset.
bool isSet(const REDAWeakReference &reference) {
    return reference.manager != nullptr && reference.index != REDA_WEAK_REFERENCE_INDEX_INVALID;
}

const char *nameOf(const REDAWorker *worker) {
    return worker != nullptr && worker->name != nullptr ? worker->name : "";
}

// With the flag set, each new receive resource gets a thread of its own in addEntryport. Without
// it the receiver says how many threads it needs, and none is tied to a resource.
bool resourceBinding(const COMMENDActiveFacade *facade) {
    return (facade->property.receiverProperty.flags &
            COMMEND_FACADE_RECEIVER_FLAG_RESOURCE_BINDING) != 0;
}

// A change of one of the two counters under the mutex; 0 when the mutex
// fails (the counter is left as it was).
bool changeCount(COMMENDActiveFacade *facade, int32_t &counter, int32_t delta, const char *what) {
    // COMMENDActiveFacade_shutdown holds the same mutex while it tests the active count and sets
    // the final state, so no change can fall between those two steps.
    MutexGuard lock(facade->mutex);
    if (!lock.ok()) {
        return false;
    }
    // fetchAdd returns the value from before the change, so the delta is added again to get the
    // new one: 3 with delta -1 gives 2. A result below zero is logged, but the counter keeps it
    // and the call still returns true.
    const int32_t now = pavo::fetchAdd(counter, delta) + delta;
    COMMENDLog_local(kSubmodule, &MOX_LOG_REFERENCE_COUNT_sd, what, now);
    if (now < 0) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_INVARIANCE_VIOLATION);
    }
    return true;
}

// The counter read under the mutex; -1 when the mutex fails.
int32_t readCount(COMMENDActiveFacade *facade, const int32_t &counter) {
    MutexGuard lock(facade->mutex);
    if (!lock.ok()) {
        return -1;
    }
    return pavo::loadAcquire(counter);
}

// Event, dispatcher and receive threads all report to the user through here. The listener and each
// of its callbacks may be null.
void notifyThread(COMMENDActiveFacade *facade, bool started, REDAWorker *worker) {
    const COMMENDFacadeThreadListener *listener = facade->threadListener;
    if (listener == nullptr) {
        return;
    }
    if (started && listener->onThreadStarted != nullptr) {
        listener->onThreadStarted(&facade->parent, listener->onThreadStartedData, worker);
    } else if (!started && listener->onThreadStopped != nullptr) {
        listener->onThreadStopped(&facade->parent, listener->onThreadStoppedData, worker);
    }
}

// Lets the database clean up removed records soon instead of at the timer's next regular run. Does
// nothing when the database, its timer or the wakeup function is absent.
void wakeDatabaseCleanup(COMMENDActiveFacade *facade) {
    MOXEventTimer *timer =
        facade->activeDatabase != nullptr ? facade->activeDatabase->timer : nullptr;
    if (timer != nullptr && timer->wakeup != nullptr) {
        (void)timer->wakeup(timer);
    }
}

// ---- the "RCV" table ----

const REDAOrderedDataType kWorkerKey = {sizeof(void *), alignof(void *),
                                        REDAOrderedDataType_comparePointer,
                                        REDAOrderedDataType_printPointer};
// The read-only area holds the size and address of the thread's receive buffer. It needs no
// compare function because records are ordered by their key, the worker pointer.
const REDAOrderedDataType kBufferArea = {sizeof(REDABuffer), alignof(REDABuffer), nullptr, nullptr};
// The read-write area holds the thread handle, which is stored only after the thread has been
// created.
const REDAOrderedDataType kThreadArea = {sizeof(void *), alignof(void *), nullptr, nullptr};

// A cursor of the table started (and locked when asked) for the scope.
class TableCursor : public pavo::commend::CursorScope {
  public:
    // The level applies to a failed start of the cursor: the receive loop passes the warning level
    // for its first cursor, the other users the exception level.
    TableCursor(REDACursorPerWorker *perWorker, bool lock, REDAWorker *worker, int level)
        : CursorScope(perWorker, worker, COMMEND_ACTIVE_FACADE_RECEIVE_THREAD_TABLE_NAME,
                      pavo::commend::CursorReport{kSubmodule},
                      {.lock = lock, .startLevel = level}) {}
};

// ---- receive threads ----

void *receiverLoop(void *param) {
    return COMMENDActiveFacadeReceiver_loop(param);
}

void freeLoopData(LoopData *data) {
    MOXOsapiHeap_freeStructure(data);
}

bool resolveBufferSize(COMMENDActiveFacade *facade, REDAWorker *worker) {
    // AUTO is resolved once. The size found is stored in the facade's property, so later threads
    // reuse it and getProperty reports the number instead of AUTO.
    if (facade->property.receiveBufferSize != COMMEND_FACADE_RECEIVE_BUFFER_SIZE_AUTO) {
        return true;
    }
    int32_t size = 0;
    if (!MOXNetioConfigurator_getMaxMaxMessageSize(facade->parent.configurator, &size, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                             "failed to determine max max message size");
        return false;
    }
    facade->property.receiveBufferSize = size;
    return true;
}

// One more receive thread with index n (bound to resource when given). The
// cursor is started and the table locked. The pieces made before a failure
// are released here, except a thread that already runs.
bool addOneReceiveThread(COMMENDActiveFacade *facade, REDACursor *cursor, int32_t n,
                         const REDAWeakReference *resource, REDAWorker *worker) {
    LoopData *data = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&data, LoopData)) {
        COMMENDLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                             static_cast<int>(sizeof(LoopData)));
        return false;
    }
    // The record reference stays unset until the table insert fills it in; the failure branch
    // further down reads it to see how far the insert came.
    data->facade = facade;
    data->record = kUnset;
    data->resource = kUnset;
    char name[MOX_OSAPI_THREAD_NAME_SIZE] = {};
    char participant[6] = {};
    // The array has 6 zeroed bytes, so copying 5 leaves a terminator even if the source has none
    // there.
    std::memcpy(participant, facade->property.participantName, 5);
    MOXOsapiThread_createParticipantThreadName(name, "kVo", participant, n, "Rcv");
    if (!resolveBufferSize(facade, worker)) {
        freeLoopData(data);
        return false;
    }
    const int32_t size = facade->property.receiveBufferSize;
    const int32_t alignment = facade->property.receiveBufferAlignment;
    void *buffer = nullptr;
    // The size is tested first, so a value of zero or less ends as an allocation failure without
    // the allocator being called.
    if (size <= 0 || !MOXOsapiHeap_allocateBufferAligned(&buffer, size, alignment)) {
        COMMENDLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd, size,
                             alignment);
        freeLoopData(data);
        return false;
    }
    // The address of the worker is the key of the thread's record, so a fresh worker also means a
    // fresh record.
    REDAWorker *threadWorker = REDAWorkerFactory_createWorker(facade->parent.workerFactory, name);
    if (threadWorker == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, name);
        MOXOsapiHeap_freeBufferAligned(buffer);
        freeLoopData(data);
        return false;
    }
    data->worker = threadWorker;
    // Binding the resource to a null worker takes back the bind made below. For a thread without a
    // resource there is nothing to do.
    auto unbind = [&]() {
        if (resource != nullptr) {
            (void)facadeComponents().bindResource(facade->parent.receiver, resource, nullptr,
                                                  worker);
        }
    };
    // Only for failures before the record exists. Afterwards the record's finalizer frees the
    // worker and the buffer, and calling this as well would free them twice.
    auto undo = [&]() {
        REDAWorkerFactory_destroyWorkerEx(facade->parent.workerFactory, threadWorker, worker);
        MOXOsapiHeap_freeBufferAligned(buffer);
        freeLoopData(data);
    };
    if (resource != nullptr) {
        data->resource = *resource;
        // The bind names the worker, not the thread, so it can be made before the thread exists.
        // Failures after this point must also call unbind.
        if (!facadeComponents().bindResource(facade->parent.receiver, resource, threadWorker,
                                             worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                 "bound thread to receive resource");
            undo();
            return false;
        }
    }
    int failReason = 0;
    const REDABuffer bufferArea{size, static_cast<char *>(buffer)};
    const MOXNetioConfiguratorConcurrency *concurrency =
        MOXNetioConfigurator_getConcurrency(facade->parent.configurator);
    int existed = 0;
    // Inserts the record with the buffer in its read-only area and opens the read-write area for
    // the thread handle. data->record receives the reference by which the loop finds the record
    // again.
    auto **threadSlot = static_cast<void **>(REDACursor_assertAndModifyReadWriteArea(
        cursor, &failReason, &existed, &data->record, &threadWorker, &bufferArea,
        concurrency != nullptr ? concurrency->receiverEA : nullptr));
    if (threadSlot == nullptr) {
        unbind();
        // With the reference still unset no record was made, so everything is undone here. Once it
        // is set the record exists and only its read-write area could not be opened.
        if (!isSet(data->record)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, name);
            undo();
            return false;
        }
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                             COMMEND_ACTIVE_FACADE_RECEIVE_THREAD_TABLE_NAME);
        // The record owns the buffer and worker now; its finalizer frees them.
        (void)REDACursor_removeRecord(cursor, &failReason, nullptr);
        freeLoopData(data);
        return false;
    }
    const COMMENDActiveFacadeReceiveThreadProperty &settings = facade->property.receiveThread;
    COMMENDLog_local(kSubmodule, &COMMEND_LOG_RECEIVE_THREAD_STARTING_sdd, name, settings.priority,
                     settings.stackSize);
    // Counted before it runs: the thread counts itself down when it ends.
    changeCount(facade, facade->threadCount, 1, "thread count");
    // Once this succeeds, data belongs to the new thread, which may already have finished and
    // freed it, so nothing on the success path below may read data.
    void *thread = MOXOsapiThreadFactory_createThread(
        facade->receiveThreadFactory, name, settings.priority,
        static_cast<int32_t>(settings.options), settings.stackSize, &settings.cpuBitmap,
        receiverLoop, data);
    if (thread == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, name);
        // No thread exists to count itself down, so the count is taken back here; otherwise
        // preShutdownWakeup would wait for it forever.
        changeCount(facade, facade->threadCount, -1, "thread count");
        unbind();
        // The area is closed before the record is removed. The removal leaves the worker and the
        // buffer to the finalizer, so undo must not run; only data is freed by hand.
        REDACursor_finishReadWriteArea(cursor);
        (void)REDACursor_removeRecord(cursor, &failReason, nullptr);
        freeLoopData(data);
        return false;
    }
    // settings refers to this same property, so the next thread is created with the advanced
    // rotation. A failed creation does not advance it.
    ++facade->property.receiveThread.cpuBitmap.rotation;
    *threadSlot = thread;
    // The caller's cursor still holds the table lock, and the loop locks the table before it
    // removes its record, so the handle is stored before the record can go.
    REDACursor_finishReadWriteArea(cursor);
    return true;
}

// The thread listener's and the log's word that a receive thread stops,
// while its worker is still there.
void announceStop(const LoopData *data) {
    notifyThread(data->facade, false, data->worker);
    COMMENDLog_local(kSubmodule, &MOX_LOG_STOP_s, nameOf(data->worker));
}

// The end of a receive thread, on every exit path: exactly once. A thread
// that removed its own record has announced its stop before: the database
// cleanup may destroy its worker as soon as the record is gone.
void *endReceiveThread(LoopData *data, bool announced = false) {
    // Read first, because data is freed before the function ends.
    COMMENDActiveFacade *facade = data->facade;
    if (!announced) {
        announceStop(data);
    }
    // Once this count reaches zero preShutdownWakeup can return and the facade may be shut down
    // and deleted, so afterwards only the thread's own data is touched.
    changeCount(facade, facade->threadCount, -1, "thread count");
    freeLoopData(data);
    return nullptr;
}

void disownBound(COMMENDActiveFacade *facade, const LoopData *data) {
    // Without resource binding data->resource stays unset and the loop gives back what it received
    // from, so nothing is left to return. The null message says that no loan is open.
    if (isSet(data->resource)) {
        facadeComponents().returnLoanAndDisownResource(facade->parent.receiver, &data->resource,
                                                       nullptr, data->worker);
    }
}

// ---- listeners ----

void onEventThreadStopped(void *, void *param, REDAWorker *worker) {
    // The adapters down to onInterpreterStopped fit the callback types of the components. The
    // facade arrives as param, as set in the listener structures by createComponents, and the
    // first argument is not needed.
    COMMENDActiveFacade_onStoppedWithThreadListener(param, worker);
}
void onEventThreadStarted(void *, void *param, REDAWorker *worker) {
    COMMENDActiveFacade_onStartedWithThreadListener(param, worker);
}
void onDispatcherStarted(MOXEventJobDispatcher *, void *param, REDAWorker *worker) {
    COMMENDActiveFacade_onDispatcherStartedWithThreadListener(param, worker);
}
void onDispatcherStopped(MOXEventJobDispatcher *, void *param, REDAWorker *worker) {
    COMMENDActiveFacade_onDispatcherStoppedWithThreadListener(param, worker);
}
// Shared by the sender and the receiver. Unlike the event thread's stop it lowers only the active
// object count and does not call the thread listener.
void onComponentStopped(void *, void *param, REDAWorker *worker) {
    COMMENDActiveFacade_onStopped(param, worker);
}
void onInterpreterStopped(MIGInterpreter *, void *param, REDAWorker *worker) {
    COMMENDActiveFacade_onStopped(param, worker);
}

// ---- creation ----

bool fail(const char *what) {
    COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, what);
    return false;
}

// Builds the components in order of dependence, each using those made before it. On failure it
// returns at once and frees nothing: what exists is recorded in the facade, and
// COMMENDActiveFacade_new takes it down through the shutdown steps. The active object count rises
// once each for the table, event generator, sender, receiver and interpreter, which later report
// their end.
bool createComponents(COMMENDActiveFacade *self, MOXOsapiThreadFactory *eventThreadFactory,
                      MOXOsapiThreadFactory *dispatcherThreadFactory, REDAWorker *worker) {
    const pavo::commend::FacadeComponents &c = facadeComponents();
    COMMENDFacade &f = self->parent;
    const COMMENDActiveFacadeProperty &p = self->property;

    // Must come first: changeCount locks it, and COMMENDActiveFacade_new reads a null mutex as the
    // sign that no component exists yet.
    self->mutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (self->mutex == nullptr) {
        return fail("mutex");
    }
    const MOXNetioConfiguratorConcurrency *concurrency =
        MOXNetioConfigurator_getConcurrency(f.configurator);
    const REDAFastBufferPoolGrowthProperty growth = p.receiveThreadTableProperty.growth;
    // The table uses the configurator's receiverEA, so without a concurrency it cannot be made.
    // Its two finalizers get self: one lowers the active count when the table goes, the other
    // frees what a record owns.
    if (concurrency == nullptr ||
        !REDADatabase_createTable(
            f.database, &self->receiveThreadTable, COMMEND_ACTIVE_FACADE_RECEIVE_THREAD_TABLE_NAME,
            &kWorkerKey, &kBufferArea, &kThreadArea, nullptr, concurrency->receiverEA,
            COMMENDActiveFacade_onThreadTableFinalized, self,
            COMMENDActiveFacadeReceiver_onFinalized, self, &growth, nullptr, worker)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s,
                             COMMEND_ACTIVE_FACADE_RECEIVE_THREAD_TABLE_NAME);
        return false;
    }
    // Taken back by COMMENDActiveFacade_onThreadTableFinalized. It is counted only once the table
    // exists; otherwise shutdown would wait for a finalizer that never runs.
    changeCount(self, self->activeObjectCount, 1, "active object count");
    // Two sets of cursors on the same table: threadCursors serves the calls that add or count
    // threads and remove the table, receiveCursors serves the receive threads.
    self->threadCursors = REDADatabase_createCursorPerWorker(f.database, &self->receiveThreadTable);
    self->receiveCursors =
        REDADatabase_createCursorPerWorker(f.database, &self->receiveThreadTable);
    if (self->threadCursors == nullptr || self->receiveCursors == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return false;
    }
    self->smartTimer = c.newSmartTimer();
    if (self->smartTimer == nullptr) {
        return fail("timer");
    }
    // Kept in the facade and not on the stack, because the generator is given its address and
    // calls back after this function has returned.
    self->eventThreadListener = MOXEventActiveObjectListener{onEventThreadStopped, self,
                                                             onEventThreadStarted, self, nullptr};
    // A copy, since p is read-only here. The generator gets the participant's name in place of the
    // one in its own property.
    MOXEventActiveGeneratorProperty eventProperty = p.eventGeneratorProperty;
    std::memcpy(eventProperty.participantName, p.participantName,
                sizeof eventProperty.participantName);
    const auto *prefix = reinterpret_cast<const int32_t *>(p.guidPrefix);
    MOXEventActiveGenerator *events = c.newActiveGenerator(
        nullptr, f.workerFactory, f.clock, self->smartTimer, &self->eventThreadListener,
        &eventProperty, eventThreadFactory, prefix);
    if (events == nullptr) {
        return fail("eventGenerator");
    }
    // Stored under the general type; preShutdownWakeup and delete cast it back, so nothing but an
    // active generator may be stored here.
    f.eventGenerator = reinterpret_cast<MOXEventGenerator *>(events);
    // Counts the object only. Its thread enters the thread count through the started listener, and
    // its stop lowers both counts.
    changeCount(self, self->activeObjectCount, 1, "active object count");
    self->dispatcherThreadListener =
        MOXEventJobDispatcherThreadListener{onDispatcherStarted, self, onDispatcherStopped, self};
    // The dispatcher is built on the event generator and must be deleted before it. It is not
    // added to the active object count, since its stop listener lowers only the thread count.
    f.jobDispatcher =
        c.newJobDispatcher(f.clock, f.eventGenerator, f.workerFactory, dispatcherThreadFactory,
                           nullptr, COMMENDWriterServiceJobDispatcherThreadCompareFnc, nullptr,
                           &self->dispatcherThreadListener, &p.jobDispatcherProperty);
    if (f.jobDispatcher == nullptr) {
        return fail("jobDispatcher");
    }
    self->senderStopListener =
        COMMENDFacadeStopListener{onComponentStopped, self, {nullptr, nullptr}};
    self->receiverStopListener =
        COMMENDFacadeStopListener{onComponentStopped, self, {nullptr, nullptr}};
    self->interpreterStopListener = MIGInterpreterStopListener{onInterpreterStopped, self};
    bool captureFailed = false;
    // A null manager is not an error by itself; only captureFailed tells a failure, and the
    // components below are passed whatever came back.
    f.captureManager = pavo::commend::newCaptureManager(p.participantName, p.guidPrefix,
                                                        f.configurator, captureFailed);
    if (captureFailed) {
        return fail("Network Capture Manager");
    }
    // A missing factory function is handled like a failed creation. The same holds for the
    // receiver and the generator.
    f.sender = c.newSender != nullptr ? c.newSender(f.clock, f.database, &self->senderStopListener,
                                                    f.configurator, &p.senderProperty, worker)
                                      : nullptr;
    if (f.sender == nullptr) {
        return fail("sender");
    }
    changeCount(self, self->activeObjectCount, 1, "active object count");
    f.receiver =
        c.newReceiver != nullptr
            ? c.newReceiver(f.clock, f.database, &self->receiverStopListener, f.configurator,
                            &p.receiverProperty, p.receiverProperty.flags, f.captureManager, worker)
            : nullptr;
    if (f.receiver == nullptr) {
        return fail("receiver");
    }
    changeCount(self, self->activeObjectCount, 1, "active object count");
    const MIGRtpsGuidPrefix guidPrefix{p.guidPrefix[0], p.guidPrefix[1], p.guidPrefix[2]};
    // Filled by the helper from the configured property, together with a listener area that the
    // facade holds; delete destroys that area after the interpreter.
    MIGInterpreterProperty interpreterProperty{};
    if (!pavo::commend::interpreterPropertyWithOwnListenerArea(f, p.interpreterProperty,
                                                               interpreterProperty)) {
        return fail("interpreter listener area");
    }
    f.interpreter =
        c.newInterpreter(f.database, f.exclusiveArea, &guidPrefix, &self->interpreterStopListener,
                         &interpreterProperty, f.clock, f.captureManager, worker);
    if (f.interpreter == nullptr) {
        return fail("messageInterpreter");
    }
    changeCount(self, self->activeObjectCount, 1, "active object count");
    // Comes last because it is given f.sender, which must exist by now. It has no stop listener
    // and is therefore not counted.
    f.generator = c.newGenerator != nullptr
                      ? c.newGenerator(p.guidPrefix, f.sender, &p.generatorProperty, f.clock,
                                       f.captureManager, f.workerFactory)
                      : nullptr;
    if (f.generator == nullptr) {
        return fail("messageGenerator");
    }
    return true;
}

// An entry port no thread can serve goes again: left in the receiver, its
// resource would keep the socket bound, and the port, with no owner.
int withdrawEntryport(COMMENDActiveFacade *self, REDAWeakReference *entryport, REDAWorker *worker) {
    // A failed removal is only logged. The handle is cleared either way, so the caller is not left
    // holding a port reported as failed, and the fixed 0 lets addEntryport return this call
    // directly.
    if (!facadeComponents().removeEntryport(self->parent.receiver, entryport, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "remove unserved entry port");
    }
    *entryport = kUnset;
    wakeDatabaseCleanup(self);
    return 0;
}

} // namespace

extern "C" {

const char *const COMMEND_ACTIVE_FACADE_RECEIVE_THREAD_TABLE_NAME = "RCV";

// What is not set here stays zero. That includes guidPrefix, which COMMENDActiveFacade_new refuses
// when it is all zero, so the caller must fill it in before creating a facade.
void COMMENDActiveFacadeProperty_setDefault(struct COMMENDActiveFacadeProperty *property) {
    std::memset(property, 0, sizeof *property);
    std::memcpy(property->participantName, "#####", 6);
    property->passiveGeneratorProperty = MOX_EVENT_PASSIVE_GENERATOR_PROPERTY_DEFAULT;
    property->interpreterProperty = MIG_INTERPRETER_PROPERTY_DEFAULT;
    property->generatorProperty = MIG_GENERATOR_PROPERTY_DEFAULT;
    property->receiverProperty = MOX_NETIO_RECEIVER_PROPERTY_DEFAULT;
    property->senderProperty = MOX_NETIO_SENDER_PROPERTY_DEFAULT;
    MOXEventActiveGeneratorProperty &events = property->eventGeneratorProperty;
    events.eventGrowth = REDAFastBufferPoolGrowthProperty{100, -1, -1};
    events.eventTimeout = MOX_NTP_TIME_INFINITE;
    events.thread.priority = MOX_OSAPI_THREAD_PRIORITY_DEFAULT;
    events.thread.stackSize = -1;
    events.thread.options = MOX_EVENT_THREAD_OPTIONS_DEFAULT;
    std::memcpy(events.participantName, "#####", 6);
    events.maxEventInterval = MOX_NTP_TIME_INFINITE;
    MOXEventJobDispatcherProperty &jobs = property->jobDispatcherProperty;
    const REDAFastBufferPoolGrowthProperty growth{16, -1, -1};
    jobs.definedJobGrowth = growth;
    jobs.scheduledJobGrowth = growth;
    jobs.agentGrowth = growth;
    jobs.groupGrowth = growth;
    jobs.threadGrowth = growth;
    jobs.tokenBucketGrowth = growth;
    std::memcpy(jobs.participantName, "#####", 6);
    jobs.threadStopTimeout = 10;
    property->receiveThread.priority = MOX_OSAPI_THREAD_PRIORITY_DEFAULT;
    property->receiveThread.stackSize = -1;
    property->receiveThread.options = 18;
    // Left for resolveBufferSize, which asks the configurator when the first receive thread is
    // made.
    property->receiveBufferSize = COMMEND_FACADE_RECEIVE_BUFFER_SIZE_AUTO;
    property->receiveBufferAlignment = 4;
    property->receiveThreadTableProperty = COMMENDActiveFacadeTableProperty{{8, -1, -1}, 0};
    // The sleep before each check in the waiting loops of preShutdownWakeup and shutdown; a longer
    // period delays both steps.
    property->shutdownPollPeriod = MOXNtpTime{0, 10000000};
}

// Returns null on any failure. The worker factory, database, exclusive area, clock, owner,
// listener and configurator are kept by pointer and not freed by delete, so they must outlive the
// facade.
struct COMMENDActiveFacade *COMMENDActiveFacade_new(
    struct REDAWorkerFactory *workerFactory, struct MOXEventActiveDatabase *activeDatabase,
    struct REDAExclusiveArea *exclusiveArea, struct MOXClock *clock, void *owner,
    const struct COMMENDFacadeThreadListener *threadListener,
    const struct COMMENDActiveFacadeProperty *property, struct MOXNetioConfigurator *configurator,
    struct MOXOsapiThreadFactory *receiveThreadFactory,
    struct MOXOsapiThreadFactory *eventThreadFactory,
    struct MOXOsapiThreadFactory *dispatcherThreadFactory, struct REDAWorker *worker) {
    // The prefix is refused only when all three words are zero; {0, 0, 7} passes.
    if (property == nullptr || configurator == nullptr || activeDatabase == nullptr ||
        (property->guidPrefix[0] == 0 && property->guidPrefix[1] == 0 &&
         property->guidPrefix[2] == 0)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    COMMENDActiveFacade *self = nullptr;
    // Later code, above all the failure path, reads fields that were never set as null or zero, so
    // the structure has to arrive zeroed.
    if (!MOXOsapiHeap_allocateStructure(&self, struct COMMENDActiveFacade)) {
        COMMENDLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                             static_cast<int>(sizeof(COMMENDActiveFacade)));
        return nullptr;
    }
    self->property = *property;
    // The struct copy brought the caller's trackedPorts pointer along. Clearing it and then
    // copying the receiver property gives the facade its own string, which delete frees without
    // touching the caller's.
    self->property.receiverProperty.trackedPorts = nullptr;
    if (!MOXNetioReceiverProperty_copy(&self->property.receiverProperty,
                                       &property->receiverProperty)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "receiver property");
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    self->receiveThreadTable = kUnset;
    self->receiveThreadFactory = receiveThreadFactory;
    if (receiveThreadFactory == nullptr) {
        // A factory made here belongs to the facade, as ownsThreadFactory records; one passed in
        // is left for the caller to delete.
        self->receiveThreadFactory = MOXOsapiThreadFactory_newDefault();
        if (self->receiveThreadFactory == nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "receive thread factory");
            MOXOsapiHeap_freeString(self->property.receiverProperty.trackedPorts);
            MOXOsapiHeap_freeStructure(self);
            return nullptr;
        }
        self->ownsThreadFactory = 1;
    }
    // Kept by pointer, so the listener must live until the last thread has stopped.
    self->threadListener = threadListener;
    COMMENDFacade &f = self->parent;
    // These functions receive the COMMENDFacade and cast it back to COMMENDActiveFacade, which
    // works only while parent is the first member of that structure.
    f.addEntryport = COMMENDActiveFacade_addEntryport;
    f.removeEntryport = COMMENDActiveFacade_removeEntryport;
    f.checkEntryports = COMMENDActiveFacade_checkEntryports;
    f.removeDestination = COMMENDActiveFacade_removeDestination;
    f.workerFactory = workerFactory;
    f.exclusiveArea = exclusiveArea;
    f.database = activeDatabase->database;
    f.clock = clock;
    f.owner = owner;
    f.configurator = configurator;
    self->activeDatabase = activeDatabase;

    bool ok = createComponents(self, eventThreadFactory, dispatcherThreadFactory, worker);
    if (ok) {
        // Must be set before a receive thread starts: the loop runs only while it reads RUNNING,
        // so a thread started earlier could end at once.
        setState(self, COMMEND_ACTIVE_FACADE_STATE_RUNNING);
        if (!resourceBinding(self)) {
            // Without resource binding the threads are made up front. With it none is made here,
            // and addEntryport adds one for each new resource.
            const int needed = facadeComponents().getRequiredThreadCount(f.receiver, worker);
            // A negative number from the receiver is a failure, and so is a final thread count
            // below the number needed, which covers the -1 returned on error.
            ok = needed >= 0 &&
                 COMMENDActiveFacade_addReceiverThreadEA(self, nullptr, needed, worker) >= needed;
        }
    }
    if (ok) {
        return self;
    }
    // With no mutex the shutdown steps cannot be used, as their waiting loops lock it.
    if (self->mutex == nullptr) {
        // Nothing was made yet but the facade and its thread factory.
        if (self->ownsThreadFactory != 0) {
            MOXOsapiThreadFactory_delete(self->receiveThreadFactory);
        }
        MOXOsapiHeap_freeString(self->property.receiverProperty.trackedPorts);
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    // A facade that failed later goes through the same steps as a working one, because threads and
    // records may exist that still refer to it. It is deleted only after shutdown reports that its
    // active objects are gone.
    if (!COMMENDActiveFacade_preShutdownWakeup(self, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "preShutdownWakeup");
        return nullptr;
    }
    if (COMMENDActiveFacade_shutdown(self, worker)) {
        COMMENDActiveFacade_delete(self, worker);
    }
    return nullptr;
}

// First shutdown step: tells the threads to end and returns 1 once none is left. It must not be
// called from an event, dispatcher or receive thread, which is itself counted and would wait for
// its own end.
int COMMENDActiveFacade_preShutdownWakeup(struct COMMENDActiveFacade *facade,
                                          struct REDAWorker *worker) {
    // The states are compared by their order, so a facade that failed before it was set to RUNNING
    // is accepted too.
    if (facade == nullptr || stateOf(facade) > COMMEND_ACTIVE_FACADE_STATE_WOKEN) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (stateOf(facade) == COMMEND_ACTIVE_FACADE_STATE_WOKEN) {
        return 1;
    }
    // Set before anything is stopped. A receive thread that wakes up tests the state next and
    // would go back to receiving if it still read RUNNING.
    setState(facade, COMMEND_ACTIVE_FACADE_STATE_WOKEN);
    COMMENDFacade &f = facade->parent;
    // Stopped before the event generator it was built on. The null tests here and below serve a
    // facade whose creation broke off halfway.
    if (f.jobDispatcher != nullptr && !MOXEventJobDispatcher_preShutdownWakeup(f.jobDispatcher)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "job dispatcher");
        return 0;
    }
    if (f.eventGenerator != nullptr &&
        !MOXEventActiveGenerator_shutdown(
            reinterpret_cast<MOXEventActiveGenerator *>(f.eventGenerator), worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "generator");
        return 0;
    }
    // Threads may be waiting inside the receiver and would not look at the state by themselves;
    // this call makes them return to the loop's test.
    if (f.receiver != nullptr &&
        !facadeComponents().preShutdownWakeupReceiver(f.receiver, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "receiver");
        return 0;
    }
    for (;;) {
        MOXOsapiThread_sleep(&facade->property.shutdownPollPeriod);
        const int32_t threads = readCount(facade, facade->threadCount);
        // readCount gives -1 when the mutex fails; the wait then ends as a failure instead of
        // going on.
        if (threads < 0) {
            return 0;
        }
        if (threads == 0) {
            return 1;
        }
    }
}

// Second step, accepted only in the WOKEN state. It shuts down the components and removes the
// thread table, then waits until their listeners and finalizers have brought the active object
// count to zero.
int COMMENDActiveFacade_shutdown(struct COMMENDActiveFacade *facade, struct REDAWorker *worker) {
    if (facade == nullptr || stateOf(facade) != COMMEND_ACTIVE_FACADE_STATE_WOKEN) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    setState(facade, COMMEND_ACTIVE_FACADE_STATE_SHUT_DOWN);
    const pavo::commend::FacadeComponents &c = facadeComponents();
    COMMENDFacade &f = facade->parent;
    if (f.jobDispatcher != nullptr && !MOXEventJobDispatcher_shutdown(f.jobDispatcher, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "job dispatcher");
        return 0;
    }
    // Still unset if creation failed before the table was made; the thread cursors may not exist
    // then either.
    if (isSet(facade->receiveThreadTable)) {
        TableCursor cursor(facade->threadCursors, false, worker, MOX_LOG_BIT_EXCEPTION);
        if (!cursor) {
            return 0;
        }
        if (f.receiver != nullptr && !c.shutdownReceiver(f.receiver, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "receiver");
            return 0;
        }
        int failReason = 0;
        // The cursor was started without the lock, which is taken only here, so the receiver does
        // not shut down while this call holds the table.
        if (!REDACursor_lockTable(cursor.get(), &failReason)) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s,
                                 COMMEND_ACTIVE_FACADE_RECEIVE_THREAD_TABLE_NAME);
            return 0;
        }
        // The finalizers of the table and of records still in it may run later, from the database
        // cleanup. The loop at the end wakes that cleanup and waits for them.
        if (!REDACursor_removeTable(cursor.get(), &failReason, nullptr)) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s,
                                 COMMEND_ACTIVE_FACADE_RECEIVE_THREAD_TABLE_NAME);
            return 0;
        }
        REDACursor_unlockTable(cursor.get());
    } else if (f.receiver != nullptr && !c.shutdownReceiver(f.receiver, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "receiver");
        return 0;
    }
    // The stop listeners of the interpreter and the sender each lower the count that the loop
    // below waits for.
    if (f.interpreter != nullptr && !c.shutdownInterpreter(f.interpreter, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "interpreter");
        return 0;
    }
    if (f.sender != nullptr && !c.shutdownSender(f.sender, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "sender");
        return 0;
    }
    for (;;) {
        MOXOsapiThread_sleep(&facade->property.shutdownPollPeriod);
        // From SHUT_DOWN the only next state is FINISHED, so a change means that the wait is
        // already complete.
        if (stateOf(facade) != COMMEND_ACTIVE_FACADE_STATE_SHUT_DOWN) {
            return 1;
        }
        // Woken in each round, since removed tables and records are finalized by the database
        // cleanup, and the count cannot reach zero before that has happened.
        if (facade->activeDatabase->timer == nullptr ||
            !facade->activeDatabase->timer->wakeup(facade->activeDatabase->timer)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "wake up db");
            return 0;
        }
        // Held for one round only and released before the next sleep: the listeners that lower the
        // count need the same mutex in changeCount.
        MutexGuard lock(facade->mutex);
        if (!lock.ok()) {
            return 0;
        }
        if (pavo::loadAcquire(facade->activeObjectCount) == 0) {
            setState(facade, COMMEND_ACTIVE_FACADE_STATE_FINISHED);
            return 1;
        }
    }
}

// Last step, accepted only after shutdown has seen the active object count at zero. A part goes
// before what it was built on: generator before sender, job dispatcher before event generator,
// event generator before its timer.
void COMMENDActiveFacade_delete(struct COMMENDActiveFacade *facade, struct REDAWorker *worker) {
    if (facade == nullptr || stateOf(facade) != COMMEND_ACTIVE_FACADE_STATE_FINISHED ||
        pavo::loadAcquire(facade->activeObjectCount) != 0) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return;
    }
    const pavo::commend::FacadeComponents &c = facadeComponents();
    COMMENDFacade &f = facade->parent;
    if (facade->ownsThreadFactory != 0) {
        MOXOsapiThreadFactory_delete(facade->receiveThreadFactory);
    }
    if (f.generator != nullptr) {
        c.deleteGenerator(f.generator, worker);
    }
    if (f.interpreter != nullptr) {
        c.deleteInterpreter(f.interpreter, worker);
    } else if (f.interpreterListenerEA != nullptr) {
        // An interpreter that failed after making its table left the table
        // removed but not yet finalized: it goes before its area.
        (void)REDADatabase_cleanup(f.database, nullptr, worker);
    }
    pavo::commend::destroyInterpreterListenerArea(f);
    if (f.receiver != nullptr) {
        c.deleteReceiver(f.receiver, worker);
    }
    if (f.sender != nullptr) {
        c.deleteSender(f.sender, worker);
    }
    if (f.jobDispatcher != nullptr) {
        MOXEventJobDispatcher_delete(f.jobDispatcher);
    }
    if (f.eventGenerator != nullptr) {
        MOXEventActiveGenerator_delete(
            reinterpret_cast<MOXEventActiveGenerator *>(f.eventGenerator));
    }
    if (facade->smartTimer != nullptr) {
        MOXEventSmartTimer_delete(facade->smartTimer);
    }
    if (facade->threadCursors != nullptr) {
        REDADatabase_destroyCursorPerWorker(f.database, facade->threadCursors, worker);
    }
    if (facade->receiveCursors != nullptr) {
        REDADatabase_destroyCursorPerWorker(f.database, facade->receiveCursors, worker);
    }
    // Comes after the components, whose listeners lock the mutex through changeCount.
    MOXOsapiSemaphore_delete(facade->mutex);
    // The receiver, interpreter and generator were given this manager, so it goes after all three.
    MOXNetioCapManager_delete(f.captureManager);
    MOXOsapiHeap_freeString(facade->property.receiverProperty.trackedPorts);
    MOXOsapiHeap_freeStructure(facade);
}

// A plain struct copy: pointers in it, such as trackedPorts, still belong to the facade. The
// caller must not free them or use them after COMMENDActiveFacade_delete.
int COMMENDActiveFacade_getProperty(const struct COMMENDActiveFacade *facade,
                                    struct COMMENDActiveFacadeProperty *property) {
    if (facade == nullptr || property == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    *property = facade->property;
    return 1;
}

// Counts table records, which are made shortly before their thread and normally removed by it at
// its end. Returns -1 when no cursor could be started.
int COMMENDActiveFacade_getReceiverThreadCount(struct COMMENDActiveFacade *facade,
                                               struct REDAWorker *worker) {
    TableCursor cursor(facade->threadCursors, false, worker, MOX_LOG_BIT_EXCEPTION);
    if (!cursor) {
        return -1;
    }
    return REDACursor_getTableRecordCountFnc(cursor.get());
}

// Without a resource, count is the total wanted, not the number to add: with 2 records and count 4
// it makes threads 2 and 3 and returns 4; with 4 records and count 2 it adds none and still
// returns 4. With a resource, count is ignored and one bound thread is added.
int COMMENDActiveFacade_addReceiverThreadEA(struct COMMENDActiveFacade *facade,
                                            const struct REDAWeakReference *resource, int count,
                                            struct REDAWorker *worker) {
    // The table stays locked through the whole loop, so the number read below still holds while
    // threads are added.
    TableCursor cursor(facade->threadCursors, true, worker, MOX_LOG_BIT_EXCEPTION);
    if (!cursor) {
        return -1;
    }
    const int32_t have = REDACursor_getTableRecordCountFnc(cursor.get());
    const int32_t target = resource != nullptr ? have + 1 : count;
    for (int32_t n = have; n < target; ++n) {
        // Only the thread that failed is undone; those added before it keep running.
        if (!addOneReceiveThread(facade, cursor.get(), n, resource, worker)) {
            return -1;
        }
    }
    return REDACursor_getTableRecordCountFnc(cursor.get());
}

// ---- the receive loop ----

void *COMMENDActiveFacadeReceiver_loop(void *param) {
    // Body of a receive thread: finds its buffer through its record, then gets a context,
    // receives, parses and returns the loan for as long as the facade is RUNNING. Each way out
    // passes through endReceiveThread once, because preShutdownWakeup waits for that count.
    auto *data = static_cast<LoopData *>(param);
    COMMENDActiveFacade *facade = data->facade;
    REDAWorker *worker = data->worker;
    const pavo::commend::FacadeComponents &c = facadeComponents();
    ADVLOGLogger_associateWorkerWithCurrentThread(worker);
    COMMENDLog_local(kSubmodule, &MOX_LOG_CREATE_s, nameOf(worker));
    MOXOsapiThread_logCpuAffinity(nameOf(worker));
    // Only the listener is told. addOneReceiveThread has already counted this thread, whereas
    // event and dispatcher threads are counted by their started listener.
    notifyThread(facade, true, worker);

    TableCursor cursor(facade->receiveCursors, false, worker, MOX_LOG_BIT_WARN);
    int failReason = 0;
    if (!cursor) {
        // The thread cannot remove its record without a cursor; the record stays until shutdown
        // removes the table.
        disownBound(facade, data);
        return endReceiveThread(data);
    }
    if (!REDACursor_gotoWeakReference(cursor.get(), &failReason, &data->record)) {
        COMMENDLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                         COMMEND_ACTIVE_FACADE_RECEIVE_THREAD_TABLE_NAME);
        cursor.finish();
        disownBound(facade, data);
        return endReceiveThread(data);
    }
    // The size and address are copied out so that the cursor can be closed before the loop;
    // otherwise it would stay open while the thread waits for data. The memory itself lives as
    // long as the record.
    const REDABuffer buffer =
        *static_cast<const REDABuffer *>(REDACursor_getReadOnlyAreaFnc(cursor.get()));
    cursor.finish();
    MOXNetioReceiver *receiver = facade->parent.receiver;
    MIGInterpreter *interpreter = facade->parent.interpreter;
    const bool bound = resourceBinding(facade);

    while (stateOf(facade) == COMMEND_ACTIVE_FACADE_STATE_RUNNING) {
        MIGInterpreterReceivedMessage message;
        // Cleared in each round, so no length, loan or capture value of the previous datagram
        // carries over.
        std::memset(&message, 0, sizeof message);
        message.loan = -1;
        message.captureContext.transport_classid = -1;
        // Starts as the bound resource, or unset without binding. The receiver gets its address,
        // and the test after parsing shows whether there is a resource to give back.
        REDAWeakReference resource = data->resource;
        MIGInterpreterContext *context = c.getContext(interpreter, 1, worker);
        if (context == nullptr) {
            // During shutdown a missing context is expected, so it is logged only while the facade
            // still runs; the loop ends in both cases.
            if (stateOf(facade) == COMMEND_ACTIVE_FACADE_STATE_RUNNING) {
                COMMENDLog_exception(kSubmodule, &COMMEND_LOG_GET_INTERPRETER_CONTEXT_FAILURE_s,
                                     nameOf(worker));
            }
            break;
        }
        // Results other than the three handled below lead back to the state test and the next
        // round.
        const int result = c.receiveFast(receiver, &message, &resource, &buffer, worker);
        if (result == pavo::commend::kReceiveOk) {
            // A datagram of exactly 20 bytes holds no more than the header and is not parsed; one
            // of 21 bytes is.
            if (static_cast<uint32_t>(message.buffer.length) > kRtpsHeaderSize) {
                COMMENDLog_debug(kSubmodule, &COMMEND_LOG_PARSING_MESSAGE_s, nameOf(worker));
                c.parse(interpreter, context, &message, worker);
            }
            if (resource.manager != nullptr &&
                resource.index != REDA_WEAK_REFERENCE_INDEX_INVALID) {
                // Runs after parsing, since the message may lie in loaned memory. A bound thread
                // returns the loan and keeps its resource for the next round; an unbound one gives
                // up the resource as well.
                if (bound) {
                    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_RETURNING_LOAN_s, nameOf(worker));
                    c.returnLoan(receiver, &resource, &message, worker);
                } else {
                    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_DISOWNING_RESOURCE_s, nameOf(worker));
                    c.returnLoanAndDisownResource(receiver, &resource, &message, worker);
                }
            }
        } else if (result == pavo::commend::kReceiveResourceGone) {
            // There is nothing left to receive from, so this thread ends even though the facade
            // may go on running.
            break;
        } else if (result == pavo::commend::kReceiveResourceIdle) {
            // No message was received, so none is passed; only the hold on the resource is given
            // up.
            COMMENDLog_debug(kSubmodule, &COMMEND_LOG_DISOWNING_RESOURCE_s, nameOf(worker));
            c.returnLoanAndDisownResource(receiver, &resource, nullptr, worker);
        }
    }
    // The order from here on matters: the resource is returned and the stop announced while the
    // worker still exists, then the record is removed, and the thread counts itself out last.
    disownBound(facade, data);
    announceStop(data);
    // Locked, unlike the cursor above, because a record is removed while other threads may be
    // adding or removing theirs.
    TableCursor table(facade->receiveCursors, true, worker, MOX_LOG_BIT_EXCEPTION);
    if (table && REDACursor_gotoWeakReference(table.get(), &failReason, &data->record) &&
        !REDACursor_removeRecord(table.get(), &failReason, nullptr)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                             COMMEND_ACTIVE_FACADE_RECEIVE_THREAD_TABLE_NAME);
    }
    // Closed by hand and not at the end of the scope: the next call lowers the thread count, after
    // which shutdown may remove the table.
    table.finish();
    return endReceiveThread(data, true);
}

// ---- entry ports and destinations ----

int COMMENDActiveFacade_addEntryport(struct COMMENDFacade *facade,
                                     struct REDAWeakReference *entryport,
                                     const struct MOXNetioLocatorInfo *locatorInfo,
                                     struct REDAWorker *worker) {
    auto *self = reinterpret_cast<COMMENDActiveFacade *>(facade);
    // Held until the function returns, so two callers cannot add ports and count threads at the
    // same time.
    pavo::reda::ExclusiveAreaGuard area(worker, facade->exclusiveArea);
    if (!area) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s, nameOf(worker));
        return 0;
    }
    if (stateOf(self) != COMMEND_ACTIVE_FACADE_STATE_RUNNING) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const pavo::commend::FacadeComponents &c = facadeComponents();
    if (resourceBinding(self)) {
        REDAWeakReference resource = kUnset;
        if (!c.addEntryport(facade->receiver, entryport, &resource, locatorInfo, worker)) {
            return 0;
        }
        int threads = 0;
        // A set resource is a new one and needs a thread bound to it. Otherwise none is added, and
        // it is enough that the table has at least one receive thread.
        if (isSet(resource)) {
            threads = COMMENDActiveFacade_addReceiverThreadEA(self, &resource, 0, worker);
        } else {
            threads = COMMENDActiveFacade_getReceiverThreadCount(self, worker);
        }
        // Both 0 and -1 mean that no thread would serve the port, so it is taken out again.
        return threads > 0 ? 1 : withdrawEntryport(self, entryport, worker);
    }
    if (!c.addEntryport(facade->receiver, entryport, nullptr, locatorInfo, worker)) {
        return 0;
    }
    // The number is asked for after the port was added, since the port may raise it. With 2
    // threads and 3 needed, one is added, 3 comes back and the port stays; a lower result
    // withdraws it.
    const int needed = c.getRequiredThreadCount(facade->receiver, worker);
    if (needed < 0 ||
        COMMENDActiveFacade_addReceiverThreadEA(self, nullptr, needed, worker) < needed) {
        return withdrawEntryport(self, entryport, worker);
    }
    return 1;
}

int COMMENDActiveFacade_removeEntryport(struct COMMENDFacade *facade,
                                        const struct REDAWeakReference *entryport,
                                        struct REDAWorker *worker) {
    const int result = facadeComponents().removeEntryport(facade->receiver, entryport, worker);
    // Woken whatever the result, so that records dropped by the receiver are finalized soon.
    // checkEntryports and removeDestination do the same after their calls.
    wakeDatabaseCleanup(reinterpret_cast<COMMENDActiveFacade *>(facade));
    return result;
}

// The receiver fills found and decides the result; both are passed on unchanged.
int COMMENDActiveFacade_checkEntryports(struct COMMENDFacade *facade, int *found,
                                        const struct REDAWeakReference *pluginHandle,
                                        struct REDAWorker *worker) {
    const int result =
        facadeComponents().checkEntryports(facade->receiver, found, pluginHandle, worker);
    wakeDatabaseCleanup(reinterpret_cast<COMMENDActiveFacade *>(facade));
    return result;
}

void COMMENDActiveFacade_removeDestination(struct COMMENDFacade *facade,
                                           struct MOXNetioSenderDestinationGroup *group,
                                           const struct REDAWeakReference *destination,
                                           struct REDAWorker *worker) {
    facadeComponents().removeDestination(facade->sender, group, destination, worker);
    wakeDatabaseCleanup(reinterpret_cast<COMMENDActiveFacade *>(facade));
}

// ---- thread listeners, stop listener and finalizers ----

void COMMENDActiveFacade_onStartedWithThreadListener(void *facade, struct REDAWorker *worker) {
    auto *self = static_cast<COMMENDActiveFacade *>(facade);
    // The listener hears of the thread before it is counted. The matching stop functions lower the
    // thread count again.
    notifyThread(self, true, worker);
    changeCount(self, self->threadCount, 1, "thread count");
}

void COMMENDActiveFacade_onDispatcherStartedWithThreadListener(void *facade,
                                                               struct REDAWorker *worker) {
    COMMENDActiveFacade_onStartedWithThreadListener(facade, worker);
}

void COMMENDActiveFacade_onStoppedWithThreadListener(void *facade, struct REDAWorker *worker) {
    auto *self = static_cast<COMMENDActiveFacade *>(facade);
    notifyThread(self, false, worker);
    changeCount(self, self->activeObjectCount, -1, "active object count");
    // The thread count goes last: when it reaches zero preShutdownWakeup can return, so this
    // thread must be finished with the facade's other fields by then.
    changeCount(self, self->threadCount, -1, "thread count");
}

// Leaves the active object count alone, because the dispatcher was never added to it. Lowering it
// here would let shutdown finish while another component is still active.
void COMMENDActiveFacade_onDispatcherStoppedWithThreadListener(void *facade,
                                                               struct REDAWorker *worker) {
    auto *self = static_cast<COMMENDActiveFacade *>(facade);
    notifyThread(self, false, worker);
    changeCount(self, self->threadCount, -1, "thread count");
}

// Takes back one count added by createComponents, for the sender, the receiver or the interpreter.
void COMMENDActiveFacade_onStopped(void *facade, struct REDAWorker *) {
    auto *self = static_cast<COMMENDActiveFacade *>(facade);
    changeCount(self, self->activeObjectCount, -1, "active object count");
}

// Takes back the table's count. shutdown keeps waiting until this has run, so the facade is still
// there when the database calls it.
void COMMENDActiveFacade_onThreadTableFinalized(void *facade, void *, void *, struct REDAWorker *) {
    auto *self = static_cast<COMMENDActiveFacade *>(facade);
    changeCount(self, self->activeObjectCount, -1, "active object count");
    COMMENDLog_local(kSubmodule, &MOX_LOG_STOP_s, COMMEND_ACTIVE_FACADE_RECEIVE_THREAD_TABLE_NAME);
}

// Frees what a record owns, whether the thread removed it at its end, its creation failed or the
// whole table was removed. It must not run while the loop still uses the buffer, which it reads
// without holding a cursor.
void COMMENDActiveFacadeReceiver_onFinalized(void *facade, const void *key,
                                             const void *readOnlyArea, void *readWriteArea,
                                             struct REDAWorker *worker) {
    auto *self = static_cast<COMMENDActiveFacade *>(facade);
    // The key is passed by address and is itself the worker pointer, hence the extra dereference.
    REDAWorker *threadWorker = *static_cast<REDAWorker *const *>(key);
    void *thread = readWriteArea != nullptr ? *static_cast<void **>(readWriteArea) : nullptr;
    const auto *buffer = static_cast<const REDABuffer *>(readOnlyArea);
    if (threadWorker != nullptr) {
        REDAWorkerFactory_destroyWorkerEx(self->parent.workerFactory, threadWorker, worker);
    }
    if (thread != nullptr) {
        // Uses the facade's thread factory, which therefore has to outlive the last record.
        MOXOsapiThreadFactory_destroyThread(self->receiveThreadFactory, thread);
    }
    if (buffer != nullptr && buffer->pointer != nullptr) {
        MOXOsapiHeap_freeBufferAligned(buffer->pointer);
    }
}

} // extern "C"
