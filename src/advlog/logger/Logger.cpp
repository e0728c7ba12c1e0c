// The logger back end: prefixes lines and routes them to devices.
#include "advlog/advlog_logger.h"

#include <stdio.h>
#include <string.h>

#include "log/AdvlogLog.h"
#include "log/log_common.h"
#include "osapi/osapi_context.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_rwLock.h"
#include "osapi/osapi_thread.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_worker.h"

namespace {

constexpr int kSubmodule = ADVLOG_SUBMODULE_MASK_LOGGER;
// The number itself carries no meaning here. ADVLOGLogger_blockThreadLogging compares the thread's
// slot with null, so what counts is that this value is not zero.
constexpr uintptr_t kBlockedValue = 22;

// Process-wide state of the logger. Preinit fills the lock, the pools and the global manager,
// which is enough for global devices. Init adds the worker provider, the blocking key and the
// per-worker kinds. The all-zero value means nothing is set up, and many functions test single
// members against null to find out how far the setup got.
struct Logger {
    struct REDAWorkerFactory *workerFactory;
    // Held by value, so the caller's structure need not outlive init. The provider callbacks
    // receive the address of this copy.
    struct ADVLOGLoggerWorkerProvider provider;
    int initialized;
    // Stays null when init gets no worker factory; objectSlot then reports no slot and messages
    // fall back to globalMgr.
    struct REDAObjectPerWorker *deviceMgrPerWorker;
    struct REDAObjectPerWorker *queuePerWorker;
    // Serves threads without a worker manager, and worker managers that have neither devices nor a
    // link.
    struct ADVLOGLoggerDeviceMgr *globalMgr;
    // Kept because deleting the blocking key in finalize needs the same factory that created it.
    struct MOXOsapiThreadTssFactory *storageFactory;
    unsigned int blockingKey;
    // A separate flag, since a zeroed key value alone does not tell whether a key was created.
    int blockingKeyValid;
    struct REDAFastBufferPool *deviceMgrPool;
    struct REDAFastBufferPool *queuePool;
    struct REDAFastBufferPool *builtinPool;
    // Guards device lists and manager links. It also marks preinit as done: setDevice and the
    // take-lock functions fail while it is null.
    struct MOXOsapiRWLock *lock;
};

// ADVLOGLogger_finalize assigns a fresh zeroed Logger here, so a later init starts from the same
// state as the first one.
Logger theLogger = {};
// Survive finalize: they are settings, not state.
uint32_t globalPrintMask[MOX_LOG_LEVEL_INDEX_COUNT] = {
    ADVLOG_PRINT_MASK_DEFAULT, ADVLOG_PRINT_MASK_DEFAULT, ADVLOG_PRINT_MASK_DEFAULT,
    ADVLOG_PRINT_MASK_DEFAULT, ADVLOG_PRINT_MASK_DEFAULT, ADVLOG_PRINT_MASK_DEFAULT};
// Captured when a stdio device is initialised. While it is null, builtinStdioWrite asks for the
// default method on each message.
MOXLogOnMessageMethod stdioPrinter = nullptr;

// Order matters: the level index selects the entry, so 0 is FATAL, 1 is ERROR and 2 is WARNING.
constexpr const char *kLevelNames[MOX_LOG_LEVEL_INDEX_COUNT] = {"FATAL", "ERROR",  "WARNING",
                                                                "LOCAL", "REMOTE", "DEBUG"};

// Callers pass level indexes unchecked, so an index outside the table gives an empty string
// instead of an out-of-bounds read.
const char *levelName(int levelIndex) {
    return levelIndex >= 0 && levelIndex < MOX_LOG_LEVEL_INDEX_COUNT ? kLevelNames[levelIndex] : "";
}

void initManager(struct ADVLOGLoggerDeviceMgr *mgr) {
    memset(mgr, 0, sizeof(*mgr));
    REDAInlineList_initialize(&mgr->occupied);
    // Zero is a valid slot number, so after the memset a free slot has to be marked with -1.
    // closeDevice and setDevice take any value of 0 or more as occupied.
    for (auto &slot : mgr->slots) {
        slot.slot = -1;
    }
    // Until a mask is set for this worker, getPrintMaskByLogLevel uses the global one.
    for (auto &mask : mgr->printMask) {
        mask = ADVLOG_PRINT_MASK_UNSET;
    }
}

struct ADVLOGLoggerDeviceMgr *newManager() {
    if (theLogger.deviceMgrPool == nullptr) {
        return nullptr;
    }
    auto *mgr = static_cast<struct ADVLOGLoggerDeviceMgr *>(
        REDAFastBufferPool_getBufferWithSize(theLogger.deviceMgrPool, -1));
    if (mgr != nullptr) {
        // Runs on each fetch, because a buffer handed back by deleteManager may come round again
        // with old contents.
        initManager(mgr);
    }
    return mgr;
}

// Closes the devices before returning the buffer, since closing is what gives built-in devices
// back to builtinPool. Takes no lock itself: while deliveries may still walk this manager, the
// caller must hold the write lock, as exitThread does.
void deleteManager(struct ADVLOGLoggerDeviceMgr *mgr) {
    if (mgr == nullptr) {
        return;
    }
    for (int i = 0; i < ADVLOG_LOGGER_DEVICE_SLOT_COUNT; ++i) {
        // Free slots are skipped inside closeDevice, so the loop need not check them.
        ADVLOGLoggerDeviceMgr_closeDevice(mgr, i);
    }
    REDAFastBufferPool_returnBuffer(theLogger.deviceMgrPool, mgr);
}

struct ADVLOGMessageInfo *createQueueElement() {
    struct ADVLOGMessageInfo *info = nullptr;
    MOXOsapiHeap_allocateStructure(&info, struct ADVLOGMessageInfo);
    if (info == nullptr) {
        return nullptr;
    }
    // Starting values only; storeInQueue overwrites them before the element counts as stored.
    info->levelIndex = 5;
    info->module = MODULE_ADVLOG;
    info->facility = 23;
    return info;
}

void destroyQueueElement(struct ADVLOGMessageInfo *info) {
    if (info != nullptr) {
        MOXOsapiHeap_freeStructure(info);
    }
}

// Also undoes a half-built queue from newQueue: the element array may be null, and
// destroyQueueElement ignores null entries. The loop runs over the full capacity even then, so
// each entry has to be a valid pointer or null.
void deleteQueue(struct ADVLOGLoggerCircularQueue *queue) {
    if (queue == nullptr) {
        return;
    }
    if (queue->elements != nullptr) {
        for (int i = 0; i < queue->capacity; ++i) {
            queue->destroyElement(queue->elements[i]);
        }
        MOXOsapiHeap_freeArray(queue->elements);
    }
    REDAFastBufferPool_returnBuffer(theLogger.queuePool, queue);
}

// Allocates all elements up front, so storing a message later copies into existing memory and
// needs no allocation. Any failure releases what was built and returns null.
struct ADVLOGLoggerCircularQueue *newQueue() {
    if (theLogger.queuePool == nullptr) {
        return nullptr;
    }
    auto *queue = static_cast<struct ADVLOGLoggerCircularQueue *>(
        REDAFastBufferPool_getBufferWithSize(theLogger.queuePool, -1));
    if (queue == nullptr) {
        return nullptr;
    }
    // Must come before the first failure exit: deleteQueue looks at elements to decide whether
    // there is an array to free.
    memset(queue, 0, sizeof(*queue));
    queue->createElement = createQueueElement;
    // Set before the allocations because deleteQueue calls it when one of them fails.
    queue->destroyElement = destroyQueueElement;
    queue->capacity = ADVLOG_LOGGER_MESSAGE_QUEUE_CAPACITY;
    MOXOsapiHeap_allocateArray(&queue->elements, queue->capacity, struct ADVLOGMessageInfo *);
    if (queue->elements == nullptr) {
        ADVLOGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                            ADVLOG_LOGGER_MESSAGE_QUEUE_CAPACITY, (int)sizeof(void *));
        deleteQueue(queue);
        return nullptr;
    }
    for (int i = 0; i < queue->capacity; ++i) {
        queue->elements[i] = queue->createElement();
        if (queue->elements[i] == nullptr) {
            ADVLOGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                                (int)sizeof(struct ADVLOGMessageInfo));
            deleteQueue(queue);
            return nullptr;
        }
    }
    return queue;
}

// Per-worker constructors run on the worker's own thread, possibly during
// delivery; logging is blocked meanwhile so that pool messages cannot recurse.
// After a finalize without a worker the kinds stay registered while their
// pools are gone: the objects went with the pools and must not be touched.
void *deviceMgrConstructor(void *, struct REDAWorker *) {
    // Null when the pool is gone or exhausted; the message handler then falls back to the global
    // manager.
    return newManager();
}
void deviceMgrDestructor(void *object, void *, struct REDAWorker *) {
    if (theLogger.deviceMgrPool != nullptr) {
        deleteManager(static_cast<struct ADVLOGLoggerDeviceMgr *>(object));
    }
}
void *queueConstructor(void *, struct REDAWorker *) {
    return newQueue();
}
void queueDestructor(void *object, void *, struct REDAWorker *) {
    if (theLogger.queuePool != nullptr) {
        deleteQueue(static_cast<struct ADVLOGLoggerCircularQueue *>(object));
    }
}

// The slot of a per-worker object without creating it.
void **objectSlot(struct REDAWorker *worker, struct REDAObjectPerWorker *kind) {
    // A null kind means init has not created it, for instance because there was no worker factory.
    // The bucket's array is checked as well, because the address returned below points into it.
    if (worker == nullptr || kind == nullptr || worker->objectArrays[kind->bucket] == nullptr) {
        return nullptr;
    }
    return &worker->objectArrays[kind->bucket][kind->index];
}

// For readers and setters that must not allocate. Null means the worker has no manager yet, which
// getPrintMaskByLogLevel answers with the global mask.
struct ADVLOGLoggerDeviceMgr *existingWorkerManager(struct REDAWorker *worker) {
    void **slot = objectSlot(worker, theLogger.deviceMgrPerWorker);
    return slot != nullptr ? static_cast<struct ADVLOGLoggerDeviceMgr *>(*slot) : nullptr;
}

// Creates the manager on first use. The objectSlot test looks at whether a place for the object
// exists, not at its contents, and keeps a null worker or kind away from REDAWorker_assertObject.
struct ADVLOGLoggerDeviceMgr *assertWorkerManager(struct REDAWorker *worker) {
    if (objectSlot(worker, theLogger.deviceMgrPerWorker) == nullptr) {
        return nullptr;
    }
    return static_cast<struct ADVLOGLoggerDeviceMgr *>(
        REDAWorker_assertObject(worker, theLogger.deviceMgrPerWorker));
}

struct ADVLOGLoggerCircularQueue *existingQueue(struct REDAWorker *worker) {
    void **slot = objectSlot(worker, theLogger.queuePerWorker);
    return slot != nullptr ? static_cast<struct ADVLOGLoggerCircularQueue *>(*slot) : nullptr;
}

// Same scheme as assertWorkerManager, with the queue kind. Creation allocates and may log, so
// callers block thread logging first.
struct ADVLOGLoggerCircularQueue *assertQueue(struct REDAWorker *worker) {
    if (objectSlot(worker, theLogger.queuePerWorker) == nullptr) {
        return nullptr;
    }
    return static_cast<struct ADVLOGLoggerCircularQueue *>(
        REDAWorker_assertObject(worker, theLogger.queuePerWorker));
}

// Creating a worker's manager allocates; keep that from logging into itself.
struct ADVLOGLoggerDeviceMgr *assertWorkerManagerBlocked(struct REDAWorker *worker) {
    // Zero when the thread was already blocked. Lifting the block only for a nonzero result keeps
    // a nested call from ending an outer caller's block too early.
    const int blocked = ADVLOGLogger_blockThreadLogging();
    struct ADVLOGLoggerDeviceMgr *mgr = assertWorkerManager(worker);
    if (blocked) {
        ADVLOGLogger_unblockThreadLogging();
    }
    return mgr;
}

// Appends text to out when it fits in limit (terminator included).
class Appender {
  public:
    // Writes the first terminator, so limit must be at least 1.
    Appender(char *out, int limit) : out_(out), limit_(limit) { out_[0] = '\0'; }
    // Continues a text already length characters long.
    Appender(char *out, int limit, int length) : out_(out), limit_(limit), length_(length) {}
    // All or nothing: text that does not fit leaves the buffer as it was. With limit 36 and length
    // 30, five characters fit (35 < 36) but six do not, because the terminator needs the last
    // byte.
    bool append(const char *text) {
        const int n = (int)strlen(text);
        if (length_ + n >= limit_) {
            return false;
        }
        memcpy(out_ + length_, text, (size_t)n + 1);
        length_ += n;
        return true;
    }
    // Appends as much of text as fits.
    void appendTruncated(const char *text) {
        // One byte is held back for the terminator. If the buffer is already full, room is 0,
        // nothing is copied and the terminator is written again at the end.
        const int room = limit_ - 1 - length_;
        int n = (int)strlen(text);
        if (n > room) {
            n = room;
        }
        if (n > 0) {
            memcpy(out_ + length_, text, (size_t)n);
            length_ += n;
        }
        out_[length_] = '\0';
    }
    int length() const { return length_; }
    // Counts the terminator's byte too, so the longest text append still accepts is one less than
    // this.
    int remaining() const { return limit_ - length_; }
    char *end() { return out_ + length_; }

  private:
    char *out_;
    int limit_;
    int length_ = 0;
};

// The colour strings passed around in this code start at the bracket; this escape character has to
// precede them to make a terminal sequence.
constexpr const char *kEsc = "\033";
constexpr const char *kReset = "\033[0m";

// Joins the colour code, text and reset in a local buffer first, so that append takes or drops
// them as one unit. A red ERROR becomes escape, "[0;31m", "ERROR", escape, "[0m". A null colour
// gives plain text even when colours are on.
void appendColored(Appender &a, bool colors, const char *color, const char *text) {
    char buffer[256];
    if (colors && color != nullptr) {
        snprintf(buffer, sizeof(buffer), "%s%s%s%s", kEsc, color, text, kReset);
    } else {
        snprintf(buffer, sizeof(buffer), "%s", text);
    }
    a.append(buffer);
}

// Lists the labels of the set bits, where bit i belongs to label i: bits 0 and 2 give "LC:", label
// 0, a comma and label 2. closeBracket is true when the formatter has left a "[" open before the
// activity; otherwise the list ends with a bar.
void appendCategories(Appender &a, uint32_t categories, bool closeBracket) {
    char part[36];
    Appender p(part, (int)sizeof(part));
    p.append("LC:");
    bool first = true;
    for (int i = 0; i < MOX_LOG_CATEGORY_COUNT; ++i) {
        if ((categories & (1u << i)) == 0) {
            continue;
        }
        if (!first) {
            p.append(",");
        }
        p.append(MOXLogCategory_g_label[i]);
        first = false;
    }
    p.append(closeBracket ? "] " : "| ");
    a.append(part);
}

// Walks the manager and then whatever link points to, which is the global manager if
// setThreadLogAlsoToGlobal switched it on. The caller must hold the read lock, since setDevice
// changes the lists and the links under the write lock. Devices are called in ascending slot
// order, the order setDevice keeps.
void deliverToManager(struct ADVLOGLoggerDeviceMgr *mgr, struct REDAWorker *worker,
                      const struct ADVLOGMessageInfo *info) {
    for (; mgr != nullptr; mgr = mgr->link) {
        for (struct REDAInlineListNode *node = REDAInlineList_getFirst(&mgr->occupied);
             node != nullptr; node = REDAInlineListNode_getNext(node)) {
            // Valid only while the list node is the first member of the slot structure.
            auto *slot = reinterpret_cast<struct ADVLOGLoggerDeviceSlot *>(node);
            if (slot->device != nullptr && slot->device->write != nullptr) {
                slot->device->write(slot->device, worker, info);
            }
        }
    }
}

// Overwrites the oldest message once the ring is full. With a capacity of 4 and writeIndex 3, the
// next index is (3 + 1) % 4 = 0, while count stays at 4.
void storeInQueue(struct ADVLOGLoggerCircularQueue *queue, const struct ADVLOGMessageInfo *info) {
    struct ADVLOGMessageInfo *element = queue->elements[queue->writeIndex];
    element->levelIndex = info->levelIndex;
    element->module = info->module;
    element->messageId = info->messageId;
    element->timestamp = info->timestamp;
    element->facility = info->facility;
    memcpy(element->text, info->text, sizeof(element->text));
    // Guarantees a terminator within the array, whatever the source held.
    element->text[sizeof(element->text) - 1] = '\0';
    queue->writeIndex = (queue->writeIndex + 1) % queue->capacity;
    if (queue->count < queue->capacity) {
        ++queue->count;
    }
}

// Built-in devices.
void builtinStdioWrite(struct ADVLOGLogDevice *, struct REDAWorker *,
                       const struct ADVLOGMessageInfo *info) {
    // Goes to the default printer, not to the registered method: after install the registered
    // method is this logger, and the message would come back to it.
    MOXLogOnMessageMethod printer =
        stdioPrinter != nullptr ? stdioPrinter : MOXLog_getDefaultOnMessageMethod();
    printer(MOX_LOG_PRINT_FORMAT_MASK_ALL, info->levelIndex, info->module, info->messageId,
            info->facility, info->text);
}

void builtinFileWrite(struct ADVLOGLogDevice *device, struct REDAWorker *,
                      const struct ADVLOGMessageInfo *info) {
    auto *self = reinterpret_cast<struct ADVLOGLoggerDeviceBuiltin *>(device);
    const size_t length = strnlen(info->text, sizeof(info->text));
    // A message is written whole or dropped. With capacity 100 and 90 bytes used, 11 bytes are
    // dropped, while a later message of 10 still fits. The sum is taken in 64 bits so that it
    // cannot overflow an int.
    if ((int64_t)self->written + (int64_t)length > (int64_t)self->capacity) {
        return;
    }
    const size_t done = fwrite(info->text, 1, length, static_cast<FILE *>(self->target));
    // Charges the bytes fwrite really accepted, so a short write uses up less of the budget.
    self->written += (int32_t)done;
}

void builtinMemoryWrite(struct ADVLOGLogDevice *device, struct REDAWorker *,
                        const struct ADVLOGMessageInfo *info) {
    auto *self = reinterpret_cast<struct ADVLOGLoggerDeviceBuiltin *>(device);
    const size_t length = strnlen(info->text, sizeof(info->text));
    if ((int64_t)self->written + (int64_t)length > (int64_t)self->capacity) {
        return;
    }
    // Copies no terminator, and the buffer may be filled to its last byte. A reader has to go by
    // the written count or prepare the buffer beforehand.
    memcpy(static_cast<char *>(self->target) + self->written, info->text, length);
    self->written += (int32_t)length;
}

// Nothing to release: the file or memory belongs to whoever supplied it, and closeDevice returns
// the device structure to its pool.
void builtinClose(struct ADVLOGLogDevice *, int) {}

// Shared path of the three built-in devices: takes a device from the pool, fills it and installs
// it. On success the manager owns it until closeDevice hands it back.
int setBuiltin(int kind, void *target, int capacity, ADVLOGLogDeviceWriteFunction write, int slot,
               struct REDAWorker *worker, int scope) {
    if (theLogger.builtinPool == nullptr) {
        ADVLOGLog_warn(kSubmodule, &MOX_LOG_ANY_s, "ADVLOG logger not initialized");
        return 0;
    }
    auto *device = static_cast<struct ADVLOGLoggerDeviceBuiltin *>(
        REDAFastBufferPool_getBufferWithSize(theLogger.builtinPool, -1));
    if (device == nullptr) {
        ADVLOGLog_warn(kSubmodule, &ADVLOG_LOGGER_LOG_FAILED_TO_GET_s, "built-in device");
        return 0;
    }
    // The device must be complete before setDevice, because other threads can deliver to it as
    // soon as it is in the list.
    ADVLOGLogDeviceBuiltin_init(device, kind, target, capacity, write, builtinClose);
    if (!ADVLOGLogger_setDevice(slot, &device->parent, worker, scope)) {
        // After a failed setDevice no slot refers to the device, so it has to be returned here.
        REDAFastBufferPool_returnBuffer(theLogger.builtinPool, device);
        return 0;
    }
    return 1;
}

// Thread hooks of the osapi layer.
void *hookCreateWorker(const char *name) {
    // The thread layer handles workers as untyped pointers; these three functions add the types
    // and forward to the provider wrappers.
    return ADVLOGLogger_createWorker(name);
}
void hookDestroyWorker(void *worker) {
    ADVLOGLogger_destroyWorker(static_cast<struct REDAWorker *>(worker));
}
int hookAssociateWorker(void *worker) {
    return ADVLOGLogger_associateWorkerWithCurrentThread(static_cast<struct REDAWorker *>(worker));
}

struct REDAFastBufferPool *newPool(int size, const char *typeName) {
    struct REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth.initial = 4;
    // Managers and queues are created on the threads of their workers, so several threads can use
    // one pool at once.
    property.multiThreadedAccess = 1;
    return REDAFastBufferPool_newWithParams(size, 8, nullptr, nullptr, nullptr, nullptr, &property,
                                            typeName, 0);
}

// Last resort for a message that arrives while the thread is blocked or before a blocking key
// exists. It uses printf directly, as going through the logger would end up here again.
void printToStdout(int levelIndex, const char *line) {
    printf("There was a problem while logging the following %s message through the Hespera "
           "built-in logging system. It will be logged only to STDOUT: %s",
           levelName(levelIndex), line != nullptr ? line : "");
    // Pushes the text out at once instead of leaving it in the stdio buffer.
    fflush(stdout);
}

} // namespace

extern "C" {

// Null is allowed and gives messages a zero timestamp. The logger borrows the clock and never
// frees it.
struct MOXClock *ADVLOGLogger_g_TimestampClock = nullptr;

// Sets up what needs no worker: the lock, the pools and the global manager. Global devices can be
// installed after this, before init. A second call fails while the lock exists.
int ADVLOGLogger_preinit(void) {
    if (theLogger.lock != nullptr) {
        ADVLOGLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "preinit already called; failing");
        return 0;
    }
    theLogger.lock = MOXOsapiRWLock_new();
    if (theLogger.lock == nullptr) {
        ADVLOGLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "rwLock");
        return 0;
    }
    theLogger.deviceMgrPool =
        newPool((int)sizeof(struct ADVLOGLoggerDeviceMgr), "struct ADVLOGLoggerDeviceMgr");
    theLogger.queuePool =
        newPool((int)sizeof(struct ADVLOGLoggerCircularQueue), "struct ADVLOGLoggerCircularQueue");
    theLogger.builtinPool =
        newPool((int)sizeof(struct ADVLOGLoggerDeviceBuiltin), "struct ADVLOGLoggerDeviceBuiltin");
    // newManager takes its buffer from this pool, so the pool has to come first.
    if (theLogger.deviceMgrPool != nullptr) {
        theLogger.globalMgr = newManager();
    }
    if (theLogger.queuePool == nullptr || theLogger.builtinPool == nullptr ||
        theLogger.globalMgr == nullptr) {
        ADVLOGLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "pool");
        // Removes the lock again, so that a non-null lock keeps meaning a successful preinit.
        ADVLOGLogger_finalize_preinit(nullptr);
        return 0;
    }
    return 1;
}

// Second stage of the setup; runs preinit itself if that has not happened. The provider must carry
// data and getWorker, while its other callbacks may be null. A null workerFactory is accepted and
// leaves the logger with the global manager alone.
int ADVLOGLogger_init(struct REDAWorkerFactory *workerFactory,
                      const struct ADVLOGLoggerWorkerProvider *workerProvider,
                      struct MOXClock *timestampClock,
                      struct MOXOsapiThreadTssFactory *storageFactory) {
    if (workerProvider == nullptr || workerProvider->data == nullptr) {
        ADVLOGLog_fatal(
            kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
            "workerProvider::data == NULL. Make sure ADVLogger is properly initialized.");
        return 0;
    }
    if (workerProvider->getWorker == nullptr) {
        ADVLOGLog_fatal(
            kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
            "workerProvider::getWorker == NULL. Make sure ADVLogger is properly initialized.");
        return 0;
    }
    if (theLogger.initialized) {
        ADVLOGLog_warn(kSubmodule, &MOX_LOG_ANY_s, "warning: was init already called?");
        return 0;
    }
    if (theLogger.lock == nullptr && !ADVLOGLogger_preinit()) {
        return 0;
    }
    theLogger.provider = *workerProvider;
    theLogger.workerFactory = workerFactory;
    theLogger.storageFactory = storageFactory;
    ADVLOGLogger_g_TimestampClock = timestampClock;
    // Without this key the message handler cannot block a thread, and it would send each message
    // to stdout instead of the devices.
    if (!MOXOsapiThread_createKey(&theLogger.blockingKey, storageFactory)) {
        ADVLOGLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "blocking key");
        return 0;
    }
    theLogger.blockingKeyValid = 1;
    if (workerFactory != nullptr) {
        // Registers the kinds; a worker's own manager and queue are built when assertObject first
        // asks for them.
        theLogger.deviceMgrPerWorker = REDAWorkerFactory_createObjectPerWorker(
            workerFactory, "ADVLOGLoggerDeviceMgr", deviceMgrConstructor, nullptr,
            deviceMgrDestructor, nullptr);
        theLogger.queuePerWorker = REDAWorkerFactory_createObjectPerWorker(
            workerFactory, "ADVLOGLoggerMessageQueue", queueConstructor, nullptr, queueDestructor,
            nullptr);
        if (theLogger.deviceMgrPerWorker == nullptr || theLogger.queuePerWorker == nullptr) {
            ADVLOGLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "per-worker objects");
            return 0;
        }
    }
    // Installed after all steps that can fail, so the thread layer does not call into a logger
    // whose init returned 0.
    MOXOsapiThread_createWorker = hookCreateWorker;
    MOXOsapiThread_destroyWorker = hookDestroyWorker;
    MOXOsapiThread_associateWorker = hookAssociateWorker;
    theLogger.initialized = 1;
    return 1;
}

// Kept apart from init: until this call the messages of the logging layer do not reach the
// devices.
int ADVLOGLogger_install(void) {
    MOXLog_registerOnMessageMethod(ADVLOGLogger_installedMoxLogMsgLNP);
    return 1;
}

int ADVLOGLogger_uninstall(void) {
    // Restores the default method, not whichever one was registered before install.
    MOXLog_registerOnMessageMethod(MOXLog_getDefaultOnMessageMethod());
    return 1;
}

// Takes down the lock and the global manager but leaves the pools, because deleteManager returns
// the manager and its built-in devices to them. Null members are tolerated, so it also serves a
// failed preinit. No other thread may be using the lock at this point.
void ADVLOGLogger_finalize_preinit(struct REDAWorker *) {
    if (theLogger.lock != nullptr) {
        MOXOsapiRWLock_delete(theLogger.lock);
        theLogger.lock = nullptr;
    }
    deleteManager(theLogger.globalMgr);
    theLogger.globalMgr = nullptr;
}

// Runs in dependency order: global manager, per-worker objects, then the pools that hold their
// memory, and the key last. Print masks are outside theLogger and keep their values.
void ADVLOGLogger_finalize(struct REDAWorker *worker) {
    ADVLOGLogger_finalize_preinit(worker);
    // Destroying the kinds calls their destructors, which return objects to the pools, so this
    // must precede the pool deletion.
    if (worker != nullptr && theLogger.workerFactory != nullptr) {
        if (theLogger.deviceMgrPerWorker != nullptr) {
            REDAWorkerFactory_destroyObjectPerWorker(theLogger.workerFactory,
                                                     theLogger.deviceMgrPerWorker, worker);
        }
        if (theLogger.queuePerWorker != nullptr) {
            REDAWorkerFactory_destroyObjectPerWorker(theLogger.workerFactory,
                                                     theLogger.queuePerWorker, worker);
        }
    }
    REDAFastBufferPool_delete(theLogger.deviceMgrPool);
    REDAFastBufferPool_delete(theLogger.queuePool);
    REDAFastBufferPool_delete(theLogger.builtinPool);
    if (theLogger.blockingKeyValid &&
        !MOXOsapiThread_deleteKey(theLogger.storageFactory, theLogger.blockingKey)) {
        ADVLOGLog_warn(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "blocking key");
    }
    ADVLOGLogger_g_TimestampClock = nullptr;
    // Cleared so that threads created or ended later do not call into a logger that is gone.
    MOXOsapiThread_createWorker = nullptr;
    MOXOsapiThread_destroyWorker = nullptr;
    MOXOsapiThread_associateWorker = nullptr;
    // Sets the pool pointers to null, which the per-worker destructors test before touching an
    // object.
    theLogger = Logger{};
}

// Marks the calling thread as being inside the logger. Nonzero means this call set the mark and
// its caller must unblock. Zero means there is no key, the thread was already blocked or the mark
// could not be stored, and the caller must not unblock.
int ADVLOGLogger_blockThreadLogging(void) {
    if (!theLogger.blockingKeyValid) {
        return 0;
    }
    if (MOXOsapiThread_getTss(theLogger.blockingKey) != nullptr) {
        return 0;
    }
    return MOXOsapiThread_setTss(theLogger.blockingKey, reinterpret_cast<void *>(kBlockedValue));
}

// Clears the mark outright, with no nesting count, so it belongs only after a block call that
// returned nonzero.
void ADVLOGLogger_unblockThreadLogging(void) {
    if (theLogger.blockingKeyValid) {
        MOXOsapiThread_setTss(theLogger.blockingKey, nullptr);
    }
}

// Entry point for messages once install has registered it. It blocks the thread, stamps the
// message, picks a manager, formats the text, delivers it under the read lock and keeps errors and
// warnings in the worker's queue. Every exit after the block has to unblock, or the thread's later
// messages would go to stdout.
int ADVLOGLogger_installedMoxLogMsgLNP(unsigned int printFormatFilter, int levelIndex, int module,
                                       int messageId, int facility, const char *line) {
    // Stops recursion: if a device's write function logs something, that message arrives here on a
    // blocked thread and is printed to stdout instead of being delivered again.
    if (!ADVLOGLogger_blockThreadLogging()) {
        printToStdout(levelIndex, line);
        return 0;
    }
    struct ADVLOGMessageInfo info;
    info.text[0] = '\0';
    info.levelIndex = levelIndex;
    info.module = module;
    info.messageId = messageId;
    info.facility = facility;
    info.timestamp = MOXNtpTime{0, 0};
    struct MOXClock *clock = ADVLOGLogger_g_TimestampClock;
    // A clock that fails drops the message. Having no clock does not; the timestamp then stays
    // zero.
    if (clock != nullptr && !clock->getTime(clock, &info.timestamp)) {
        ADVLOGLogger_unblockThreadLogging();
        return 0;
    }
    struct REDAWorker *worker = ADVLOGLogger_getWorker();
    struct ADVLOGLoggerDeviceMgr *mgr = nullptr;
    struct ADVLOGLoggerCircularQueue *queue = nullptr;
    if (worker != nullptr) {
        // The plain assert functions are enough here because this thread is already blocked.
        // Either may return null, and each result is handled separately below.
        mgr = assertWorkerManager(worker);
        queue = assertQueue(worker);
    }
    if (mgr == nullptr) {
        mgr = theLogger.globalMgr;
    }
    if (mgr == nullptr) {
        ADVLOGLogger_unblockThreadLogging();
        return 0;
    }
    // A prefix part appears only if both the caller's filter and the mask for this level allow it.
    const uint32_t mask = printFormatFilter & ADVLOGLogger_getPrintMaskByLogLevel(
                                                  levelIndex, worker, worker != nullptr);
    // Formatting happens before the lock is taken, so the lock covers the delivery alone and each
    // device sees the same text.
    ADVLOGLoggerDeviceMgr_formatMessageLNOOP(&info, mask, worker, line);
    if (ADVLOGLogger_takeLockForReading()) {
        // A worker manager with no devices and no link hands over to the global one. With devices
        // of its own, the global manager gets the message only through the link. Read under the
        // lock, as setDevice may change both.
        if (mgr->deviceCount == 0 && mgr->link == nullptr && theLogger.globalMgr != nullptr) {
            mgr = theLogger.globalMgr;
        }
        deliverToManager(mgr, worker, &info);
        ADVLOGLogger_giveLockForReading();
    }
    // Indexes 1 and 2 are ERROR and WARNING. The message is kept even if the lock could not be
    // taken and no device got it.
    if ((levelIndex == 1 || levelIndex == 2) && queue != nullptr) {
        storeInQueue(queue, &info);
    }
    ADVLOGLogger_unblockThreadLogging();
    return 1;
}

// Builds the prefix and the line in info->text, in the order timestamp, level, thread, activity,
// categories, newline. The prefix has its own smaller limit, so long prefix parts are left out and
// cannot crowd out the message.
void ADVLOGLoggerDeviceMgr_formatMessageLNOOP(struct ADVLOGMessageInfo *info, uint32_t mask,
                                              struct REDAWorker *worker, const char *line) {
    const bool colors = (mask & ADVLOG_PRINT_BIT_COLOR) != 0;
    Appender a(info->text, ADVLOG_LOGGER_PREFIX_MAX + 1);
    if ((mask & ADVLOG_PRINT_BIT_TIMESTAMP) != 0) {
        char stamp[64];
        char field[40];
        ADVLOGLogger_timestampToUtcString(stamp, &info->timestamp, (int)sizeof(stamp));
        // Pads or cuts to exactly 32 columns so that the following parts line up. A 19-character
        // stamp gets 13 leading spaces.
        snprintf(field, sizeof(field), "%32.32s", stamp);
        appendColored(a, colors, "[0;32m", field);
        a.append(" ");
    }
    if ((mask & ADVLOG_PRINT_BIT_LEVEL) != 0) {
        const int level = info->levelIndex;
        // Red for FATAL and ERROR, yellow for WARNING, no colour for the remaining levels.
        const char *color = level <= 1 && level >= 0 ? "[0;31m" : level == 2 ? "[0;33m" : nullptr;
        appendColored(a, colors, color, levelName(level));
        a.append(" ");
    }
    if ((mask & ADVLOG_PRINT_BIT_THREAD) != 0) {
        const char *name =
            worker != nullptr && worker->name != nullptr ? worker->name : "<THREAD?>";
        appendColored(a, colors, "[0;34m", name);
        a.append(" ");
    }
    uint32_t categories = 0;
    struct MOXOsapiContext *threadContext =
        MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_ACTIVITY);
    // The worker's activity context takes precedence for the categories. The activity text further
    // down depends on the thread's context alone.
    if (worker != nullptr && worker->activityContext != nullptr) {
        categories = worker->activityContext->category;
    } else if (threadContext != nullptr) {
        categories = threadContext->category;
    }
    const bool withActivity = (mask & ADVLOG_PRINT_BIT_ACTIVITY) != 0 && threadContext != nullptr &&
                              threadContext->depth > 0;
    const bool withCategories = (mask & ADVLOG_PRINT_BIT_CATEGORIES) != 0 && categories != 0;
    if (withActivity) {
        if (colors) {
            a.append(kEsc);
            a.append("[0;33m");
        }
        a.append("[");
        char activity[MOX_OSAPI_ACTIVITY_CONTEXT_TEXT_SIZE];
        // Holds back three bytes for the closing "] " and the terminator. With 50 bytes remaining,
        // the activity text gets 47, further capped by the local buffer.
        int room = a.remaining() - 3;
        if (room > (int)sizeof(activity)) {
            room = (int)sizeof(activity);
        }
        activity[0] = '\0';
        if (room > 0) {
            MOXOsapiActivityContext_getString(activity, room);
        }
        a.append(activity);
        // With categories to follow, the bracket stays open and appendCategories closes it.
        // Activity and categories together give "[activity|LC:a,b] ", activity alone "[activity]
        // ", and categories alone "LC:a,b| ".
        if (withCategories) {
            if (activity[0] != '\0') {
                a.append("|");
            }
        } else {
            a.append("] ");
            if (colors) {
                a.append(kReset);
            }
        }
    }
    if (withCategories) {
        if (colors) {
            a.append(kEsc);
            a.append("[0;33m");
        }
        appendCategories(a, categories, withActivity);
        if (colors) {
            a.append(kReset);
        }
    }
    if ((mask & ADVLOG_PRINT_BIT_NEWLINE) != 0) {
        a.append("\n  ");
    }
    // Continues after the prefix with the full text size as limit. Here the line is cut to fit
    // instead of being dropped, and a null line counts as empty.
    Appender whole(info->text, ADVLOG_LOGGER_TEXT_SIZE, a.length());
    whole.appendTruncated(line != nullptr ? line : "");
}

// Prefers the calendar form of the platform layer and falls back to seconds and microseconds. A
// size below 32 or a null time gives an empty string; a null buffer or zero size writes nothing.
void ADVLOGLogger_timestampToUtcString(char *buffer, const struct MOXNtpTime *time, int size) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    buffer[0] = '\0';
    if (size < 32 || time == nullptr) {
        return;
    }
    char utc[48];
    if (MOXOsapiUtility_getUtcTimeForLogging(utc, (int)sizeof(utc), time) && utc[0] != '\0') {
        snprintf(buffer, (size_t)size, "[%s]", utc);
        return;
    }
    const uint32_t f = time->frac;
    // Integer form of frac * 1000000 / 2^32. The subtracted shares leave f * 1000000 / 2^20, 2048
    // rounds to nearest, and the shift by 12 does the rest. For f = 0x80000000 the sum is
    // 2048002048 and the result 500000, half a second.
    const uint32_t sum = f + 2048 - f / 32 - f / 128 - f / 256 - f / 512 - f / 1024 - f / 4096 -
                         f / 8192 - f / 16384;
    long long seconds = (long long)time->sec;
    uint32_t micros = sum >> 12;
    // 0xF4240000 is 1000000 * 4096, so above this bound rounding has reached a full second, which
    // is carried into the seconds.
    if (sum > 0xF423FFFFu && seconds < 0xFFFFFFFFll) {
        ++seconds;
        micros -= 1000000u;
    }
    // Zero-padded to a fixed width: 5 seconds and a half give "[0000000005.500000]".
    snprintf(buffer, (size_t)size, "[%10.10lld.%6.6u]", seconds, micros);
}

// Decides whether closeDevice returns the structure to builtinPool. A device supplied by a user
// therefore needs a kind of at least ADVLOG_LOG_DEVICE_KIND_USER.
int ADVLOGLogDevice_isBuiltin(const struct ADVLOGLogDevice *device) {
    return device != nullptr && device->kind < ADVLOG_LOG_DEVICE_KIND_USER;
}

void ADVLOGLogDeviceBuiltin_init(struct ADVLOGLoggerDeviceBuiltin *self, int kind, void *target,
                                 int capacity, ADVLOGLogDeviceWriteFunction write,
                                 ADVLOGLogDeviceCloseFunction close) {
    self->parent.kind = kind;
    self->parent.write = write;
    self->parent.close = close;
    self->target = target;
    self->capacity = capacity;
    self->written = 0;
    // The printer is shared by all stdio devices, so it lives in a file-level variable and not in
    // the device.
    if (kind == ADVLOG_LOG_DEVICE_KIND_BUILTIN_STDIO) {
        stdioPrinter = MOXLog_getDefaultOnMessageMethod();
    }
}

// Empties one slot; a free slot or a bad number is ignored. It takes no lock, and from setDevice
// and exitThread it runs under the write lock, so a close callback must not try to take that lock
// again.
void ADVLOGLoggerDeviceMgr_closeDevice(struct ADVLOGLoggerDeviceMgr *self, int slot) {
    if (self == nullptr || slot < 0 || slot > ADVLOG_LOGGER_DEVICE_SLOT_MAX) {
        return;
    }
    struct ADVLOGLoggerDeviceSlot *entry = &self->slots[slot];
    if (entry->slot < 0) {
        return;
    }
    REDAInlineList_removeNodeEA(&self->occupied, &entry->node);
    --self->deviceCount;
    // The slot is reset before the callback runs, so close finds the manager already without this
    // device.
    struct ADVLOGLogDevice *device = entry->device;
    entry->device = nullptr;
    entry->slot = -1;
    if (device == nullptr) {
        return;
    }
    if (device->close != nullptr) {
        device->close(device, 0);
    }
    // Passes the device pointer as the buffer taken from the pool, which requires parent to be the
    // first member of the built-in structure.
    if (ADVLOGLogDevice_isBuiltin(device) && theLogger.builtinPool != nullptr) {
        REDAFastBufferPool_returnBuffer(theLogger.builtinPool, device);
    }
}

// Replaces the device in a slot, or just empties it when device is null. Scope 0 means the global
// manager, 1 the worker's manager, created if needed, and other values the worker's manager if it
// already exists. On failure the new device is neither stored nor closed and stays with the
// caller.
int ADVLOGLogger_setDevice(int slot, struct ADVLOGLogDevice *device, struct REDAWorker *worker,
                           int scope) {
    if (theLogger.lock == nullptr || (scope == 1 && !theLogger.initialized)) {
        ADVLOGLog_warn(kSubmodule, &MOX_LOG_ANY_s, "ADVLOG logger not fully initialized");
        return 0;
    }
    if (slot < 0 || slot > ADVLOG_LOGGER_DEVICE_SLOT_MAX) {
        ADVLOGLog_warn(kSubmodule, &ADVLOG_LOGGER_LOG_BAD_SLOT_dd, slot,
                       ADVLOG_LOGGER_DEVICE_SLOT_MAX);
        return 0;
    }
    struct ADVLOGLoggerDeviceMgr *mgr = nullptr;
    if (scope == 0) {
        mgr = theLogger.globalMgr;
    } else if (scope == 1) {
        // Done before the write lock is taken, since creating a manager allocates and may log.
        mgr = assertWorkerManagerBlocked(worker);
    } else {
        mgr = existingWorkerManager(worker);
    }
    if (mgr == nullptr) {
        ADVLOGLog_warn(kSubmodule, &ADVLOG_LOGGER_LOG_FAILED_TO_GET_s, "logger");
        return 0;
    }
    if (!ADVLOGLogger_takeLockForWriting()) {
        return 0;
    }
    // Must precede the insertion, because the old entry's node is still linked into the list. Both
    // happen under one lock, so a delivery never sees the slot half replaced.
    ADVLOGLoggerDeviceMgr_closeDevice(mgr, slot);
    if (device != nullptr) {
        struct ADVLOGLoggerDeviceSlot *entry = &mgr->slots[slot];
        entry->slot = slot;
        entry->device = device;
        // Behind the highest occupied slot below this one, else at the front.
        struct ADVLOGLoggerDeviceSlot *before = nullptr;
        // Keeps the list sorted by slot number. With slots 0 and 2 occupied, adding 1 finds slot 0
        // and inserts in front of its successor, slot 2.
        for (int i = slot - 1; i >= 0; --i) {
            if (mgr->slots[i].slot >= 0) {
                before = &mgr->slots[i];
                break;
            }
        }
        if (before == nullptr) {
            REDAInlineList_addNodeToFrontEA(&mgr->occupied, &entry->node);
        } else if (before->node.next == nullptr) {
            REDAInlineList_addNodeToBackEA(&mgr->occupied, &entry->node);
        } else {
            REDAInlineList_addNodeBeforeEA(&mgr->occupied, &entry->node, before->node.next);
        }
        ++mgr->deviceCount;
    }
    ADVLOGLogger_giveLockForWriting();
    return 1;
}

// Looks at the global manager only and takes no lock. A free slot and a bad slot number both give
// null.
struct ADVLOGLogDevice *ADVLOGLogger_getDevice(int slot) {
    if (theLogger.globalMgr == nullptr) {
        ADVLOGLog_warn(kSubmodule, &ADVLOG_LOGGER_LOG_FAILED_TO_GET_s, "logger");
        return nullptr;
    }
    if (slot < 0 || slot > ADVLOG_LOGGER_DEVICE_SLOT_MAX) {
        return nullptr;
    }
    return theLogger.globalMgr->slots[slot].device;
}

int ADVLOGLogger_setDeviceBuiltinStdio(struct REDAWorker *worker, int scope) {
    // Capacity -1 is not a limit; builtinStdioWrite does not look at it.
    return setBuiltin(ADVLOG_LOG_DEVICE_KIND_BUILTIN_STDIO, nullptr, -1, builtinStdioWrite,
                      ADVLOG_LOGGER_BUILTIN_STDIO_SLOT, worker, scope);
}

// maxBytes is the total the device may write over its life, not a size per message. The file stays
// the caller's: it must remain open while the device is installed, and closing the device does not
// close it.
int ADVLOGLogger_setDeviceBuiltinFile(void *file, int maxBytes, struct REDAWorker *worker,
                                      int scope) {
    if (file == nullptr) {
        ADVLOGLog_warn(kSubmodule, &ADVLOG_LOGGER_LOG_INVALID_PARAMETER_s, "file == NULL");
        return 0;
    }
    if (maxBytes <= 0) {
        ADVLOGLog_warn(kSubmodule, &ADVLOG_LOGGER_LOG_INVALID_PARAMETER_s, "maxCapacity <= 0");
        return 0;
    }
    return setBuiltin(ADVLOG_LOG_DEVICE_KIND_BUILTIN_FILE, file, maxBytes, builtinFileWrite,
                      ADVLOG_LOGGER_BUILTIN_FILE_SLOT, worker, scope);
}

// The buffer must hold at least maxBytes and outlive the device, because messages are copied
// straight into it one after the other.
int ADVLOGLogger_setDeviceBuiltinMemory(char *buffer, int maxBytes, struct REDAWorker *worker,
                                        int scope) {
    if (buffer == nullptr) {
        ADVLOGLog_warn(kSubmodule, &ADVLOG_LOGGER_LOG_INVALID_PARAMETER_s, "buffer == NULL");
        return 0;
    }
    if (maxBytes <= 0) {
        ADVLOGLog_warn(kSubmodule, &ADVLOG_LOGGER_LOG_INVALID_PARAMETER_s, "maxCapacity <= 0");
        return 0;
    }
    return setBuiltin(ADVLOG_LOG_DEVICE_KIND_BUILTIN_MEMORY, buffer, maxBytes, builtinMemoryWrite,
                      ADVLOG_LOGGER_BUILTIN_MEMORY_SLOT, worker, scope);
}

// Acts on the global manager. The file device is removed even when removing the stdio device
// failed, and the result is 0 if either step fails.
int ADVLOGLogger_resetStdioAndFileDevice(void) {
    int ok = 1;
    if (!ADVLOGLogger_setDevice(ADVLOG_LOGGER_BUILTIN_STDIO_SLOT, nullptr, nullptr, 0)) {
        ADVLOGLog_paramString(MOX_LOG_BIT_EXCEPTION, kSubmodule, "%s%s",
                              MOX_LOG_FAILED_TO_SET_TEMPLATE.format, " Stdio device to NULL\n");
        ok = 0;
    }
    if (!ADVLOGLogger_setDevice(ADVLOG_LOGGER_BUILTIN_FILE_SLOT, nullptr, nullptr, 0)) {
        ADVLOGLog_paramString(MOX_LOG_BIT_EXCEPTION, kSubmodule, "%s%s",
                              MOX_LOG_FAILED_TO_SET_TEMPLATE.format, " File device to NULL\n");
        ok = 0;
    }
    return ok;
}

int ADVLOGLogger_setPrintMaskByLogLevel(uint32_t mask, int levelIndex, struct REDAWorker *worker,
                                        int perWorker) {
    if (levelIndex < 0 || levelIndex >= MOX_LOG_LEVEL_INDEX_COUNT) {
        return 0;
    }
    // The global masks are static data, so this works before preinit and ignores the worker.
    if (!perWorker) {
        globalPrintMask[levelIndex] = mask;
        return 1;
    }
    struct ADVLOGLoggerDeviceMgr *mgr = assertWorkerManagerBlocked(worker);
    if (mgr == nullptr) {
        ADVLOGLog_warn(kSubmodule, &ADVLOG_LOGGER_LOG_FAILED_TO_GET_s, "logger");
        return 0;
    }
    mgr->printMask[levelIndex] = mask;
    return 1;
}

// Covers indexes 1 to 5; index 0, FATAL, keeps its mask. A failure stops the loop, and levels
// already changed keep the new value.
int ADVLOGLogger_setPrintMask(uint32_t mask, struct REDAWorker *worker, int perWorker) {
    for (int level = 1; level < MOX_LOG_LEVEL_INDEX_COUNT; ++level) {
        if (!ADVLOGLogger_setPrintMaskByLogLevel(mask, level, worker, perWorker)) {
            return 0;
        }
    }
    return 1;
}

// Unlike the setter, this brings an index outside the table into range: below 0 becomes 0, above 4
// becomes 5.
uint32_t ADVLOGLogger_getPrintMaskByLogLevel(int levelIndex, struct REDAWorker *worker,
                                             int perWorker) {
    if (levelIndex < 0) {
        levelIndex = 0;
    }
    if (levelIndex > 4) {
        levelIndex = 5;
    }
    if (perWorker) {
        struct ADVLOGLoggerDeviceMgr *mgr = existingWorkerManager(worker);
        // A worker mask with its top bit set counts as not set, and the global mask applies.
        if (mgr != nullptr && (int32_t)mgr->printMask[levelIndex] >= 0) {
            return mgr->printMask[levelIndex];
        }
    }
    return globalPrintMask[levelIndex];
}

uint32_t ADVLOGLogger_getPrintMask(struct REDAWorker *worker, int perWorker) {
    // Index 1 is the first level that setPrintMask writes, so it stands for the mask set there.
    return ADVLOGLogger_getPrintMaskByLogLevel(1, worker, perWorker);
}

// Lets a worker that has its own devices log to the global ones as well. The worker's manager must
// already exist, as none is created here.
int ADVLOGLogger_setThreadLogAlsoToGlobal(struct REDAWorker *worker, int flag) {
    struct ADVLOGLoggerDeviceMgr *mgr = existingWorkerManager(worker);
    if (mgr == nullptr) {
        ADVLOGLog_warn(kSubmodule, &ADVLOG_LOGGER_LOG_FAILED_TO_GET_s, "logger");
        return 0;
    }
    if (!ADVLOGLogger_takeLockForWriting()) {
        return 0;
    }
    // Changed under the write lock because deliverToManager follows this link under the read lock.
    mgr->link = flag ? theLogger.globalMgr : nullptr;
    ADVLOGLogger_giveLockForWriting();
    return 1;
}

// Closes the devices of an ending thread and releases its manager. The message queue is left to
// queueDestructor. If the lock cannot be taken, nothing is released.
void ADVLOGLogger_exitThread(struct REDAWorker *worker) {
    void **slot = objectSlot(worker, theLogger.deviceMgrPerWorker);
    if (slot == nullptr || *slot == nullptr) {
        return;
    }
    if (ADVLOGLogger_takeLockForWriting()) {
        // The slot is cleared under the same lock, so that later lookups find no manager rather
        // than a returned buffer.
        deleteManager(static_cast<struct ADVLOGLoggerDeviceMgr *>(*slot));
        *slot = nullptr;
        ADVLOGLogger_giveLockForWriting();
    }
}

// Null before init, when the provider is still zeroed; callers then work without a worker.
struct REDAWorker *ADVLOGLogger_getWorker(void) {
    if (theLogger.provider.getWorker == nullptr) {
        return nullptr;
    }
    return theLogger.provider.getWorker(&theLogger.provider);
}

void ADVLOGLogger_printWorkerExclusiveAreas(void) {
    struct REDAWorker *worker = ADVLOGLogger_getWorker();
    if (worker != nullptr) {
        REDAWorker_printExclusiveAreas(worker);
    }
}

struct REDAWorker *ADVLOGLogger_createWorker(const char *name) {
    // This callback is optional in the provider: init checks getWorker and data, not the others.
    if (theLogger.provider.createWorker == nullptr) {
        return nullptr;
    }
    return theLogger.provider.createWorker(&theLogger.provider, name);
}

void ADVLOGLogger_destroyWorker(struct REDAWorker *worker) {
    if (theLogger.provider.destroyWorker != nullptr) {
        theLogger.provider.destroyWorker(&theLogger.provider, worker);
    }
}

int ADVLOGLogger_associateWorkerWithCurrentThread(struct REDAWorker *worker) {
    if (theLogger.provider.associateWorker == nullptr) {
        return 0;
    }
    return theLogger.provider.associateWorker(&theLogger.provider, worker);
}

// The four lock functions return 0 when there is no lock or the operation fails. A give call
// belongs only after a take that returned nonzero.
int ADVLOGLogger_takeLockForReading(void) {
    return theLogger.lock != nullptr &&
           MOXOsapiRWLock_lockReadLock(theLogger.lock, nullptr) == MOX_OSAPI_CONCURRENCY_OK;
}
int ADVLOGLogger_giveLockForReading(void) {
    return theLogger.lock != nullptr &&
           MOXOsapiRWLock_unlockReadLock(theLogger.lock) == MOX_OSAPI_CONCURRENCY_OK;
}
int ADVLOGLogger_takeLockForWriting(void) {
    return theLogger.lock != nullptr &&
           MOXOsapiRWLock_lockWriteLock(theLogger.lock, nullptr) == MOX_OSAPI_CONCURRENCY_OK;
}
int ADVLOGLogger_giveLockForWriting(void) {
    return theLogger.lock != nullptr &&
           MOXOsapiRWLock_unlockWriteLock(theLogger.lock) == MOX_OSAPI_CONCURRENCY_OK;
}

// Writes the queued messages, oldest first, each after an indent one space deeper than the last.
// With a null text it only measures and puts the needed size, terminator included, into size;
// otherwise size is the capacity on entry and the bytes used on return. Messages "ab" and "cd"
// need 1 + (1 + 2) + (2 + 2) + 1 = 9.
void ADVLOGLogger_getLastErrorMessages(struct REDAWorker *worker, char *text, int *size) {
    if (size == nullptr) {
        return;
    }
    if (worker == nullptr) {
        worker = ADVLOGLogger_getWorker();
        if (worker == nullptr) {
            // No worker means no queue, and size is left unchanged.
            return;
        }
    }
    struct ADVLOGLoggerCircularQueue *queue = existingQueue(worker);
    if (text != nullptr) {
        // There is no room for the newline and a terminator. One byte still takes an empty string,
        // while for zero or less the text is not touched.
        if (*size <= 1) {
            if (*size == 1) {
                text[0] = '\0';
            }
            *size = 1;
            return;
        }
        text[0] = '\n';
        text[1] = '\0';
    }
    const int capacity = text != nullptr ? *size : 0;
    int length = 1; // the leading newline
    const int count = queue != nullptr ? queue->count : 0;
    for (int k = 1; k <= count; ++k) {
        // The oldest message lies count places behind writeIndex; adding the capacity keeps the
        // sum from going negative. With capacity 4, count 4 and writeIndex 1, k = 1 gives index 1,
        // the entry to be overwritten next.
        const int index = (queue->writeIndex - count + k - 1 + queue->capacity) % queue->capacity;
        const char *message = queue->elements[index]->text;
        const int n = (int)strnlen(message, ADVLOG_LOGGER_TEXT_SIZE);
        if (text != nullptr) {
            // Both checks include the terminator, so output stops before a message that does not
            // fit and no message is cut short.
            if (length + k + 1 > capacity) {
                break;
            }
            memset(text + length, ' ', (size_t)k);
            length += k;
            text[length] = '\0';
            if (length + n + 1 > capacity) {
                break;
            }
            memcpy(text + length, message, (size_t)n);
            length += n;
            text[length] = '\0';
        } else {
            length += k + n;
        }
    }
    *size = length + 1;
}

void ADVLOGLogger_emptyMessageInfoQueue(struct REDAWorker *worker) {
    if (worker == nullptr) {
        worker = ADVLOGLogger_getWorker();
    }
    // assertQueue may have to create the queue, which allocates and could log into itself.
    const int blocked = ADVLOGLogger_blockThreadLogging();
    struct ADVLOGLoggerCircularQueue *queue = assertQueue(worker);
    if (blocked) {
        ADVLOGLogger_unblockThreadLogging();
    }
    if (queue != nullptr) {
        // Resetting the counters is enough. The elements stay allocated and are overwritten by
        // later messages.
        queue->count = 0;
        queue->writeIndex = 0;
    }
}

void ADVLOGLogger_setClock(struct MOXClock *clock) {
    // A plain store without the lock; null switches to zero timestamps.
    ADVLOGLogger_g_TimestampClock = clock;
}

// Reports the feature as unsupported and returns 0 on every call.
int ADVLOGLogger_enableFunctionHistory(void) {
    ADVLOGLog_exception(kSubmodule, &MOX_LOG_NOT_SUPPORTED_CONTACT_SUPPORT_s,
                        "Function History feature");
    return 0;
}

void ADVLOGLogger_disableFunctionHistorySupport(void) {
    // Clears both function pointers of the logging layer's history feature.
    MOXLog_logFunctionHistory = nullptr;
    MOXLog_addToFunctionHistory = nullptr;
}

} // extern "C"
