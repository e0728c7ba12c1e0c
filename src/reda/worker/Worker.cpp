// Workers, the worker factory with its per-worker object slots, per-thread
// workers, and leveled exclusive areas.
#include "reda/reda_worker.h"

#include <cstring>
#include <new>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/futex.hpp"
#include "osapi/guards.hpp"
#include "osapi/osapi_context.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_thread.h"
#include "osapi/osapi_utility.h"
#include "pavo/atomic.hpp"
#include "reda/areaEntry.hpp"
#include "reda/reda_string.h"
#include "string/BarePrint.h"

namespace {

using namespace pavo::reda::worker;

constexpr int kSubmodule = REDA_SUBMODULE_MASK_WORKER;
constexpr int kDefaultTrackedLevel = 10;
constexpr char kTimeoutProperty[] = "dds.participant.logging.time_based_logging.ea.timeout";
constexpr char kTrackedLevelProperty[] =
    "dds.participant.logging.time_based_logging.ea.tracked_level";

// Gives an empty string for an unnamed worker, so that the %s of a log line never receives a null
// pointer.
const char *nameOf(const REDAWorker *worker) {
    return worker->name != nullptr ? worker->name : "";
}

const char *nameOf(const REDAExclusiveArea *area) {
    return area->name != nullptr ? area->name : "";
}

// The cast is right only while the link is the first member of REDAWorker. Moving that member
// would break each walk over the worker list.
REDAWorker *workerOf(REDAInlineListNode *node) {
    return reinterpret_cast<REDAWorker *>(node);
}

// The factory mutex for the scope; the operation stops when the take failed.
using FactoryLock = pavo::osapi::SemaphoreGuard<pavo::reda::MutexReport<kSubmodule>>;

// The bucket number is not stored but worked out from the capacity. That works because buckets are
// added in order and the capacity counts whole buckets. A capacity of 0 also gives bucket 0, so
// callers have to allow for a missing array there.
int lastBucket(const REDAWorkerFactory *f) {
    return REDAWorkerFactory_calcMaxBucketIndex(f->capacity);
}

// *array is written only on success, so a failed call leaves the caller's pointer as it was. The
// slot searches read a null entry as empty, so the new block has to start out zeroed.
bool allocatePointerArray(void ***array, int count, const char *typeName) {
    void *block = nullptr;
    if (!MOXOsapiHeap_reallocateMemoryInternal(
            &block, MOXOsapiHeap_arraySizeI(static_cast<size_t>(count), sizeof(void *)), -1, 0, 0,
            "MOXOsapiHeap_allocateArray", MOX_OSAPI_HEAP_KIND_ARRAY, typeName)) {
        return false;
    }
    *array = static_cast<void **>(block);
    return true;
}

// Gives a worker the object arrays of buckets 0 .. last; false when one
// could not be allocated (the arrays made are kept for the caller to free).
bool allocateObjectArrays(REDAWorkerFactory *f, REDAWorker *w, int last) {
    for (int b = 0; b <= last; ++b) {
        // Skips buckets that the maximum leaves without slots, and arrays the worker already has.
        if (f->bucketSizes[b] <= 0 || w->objectArrays[b] != nullptr) {
            continue;
        }
        if (!allocatePointerArray(&w->objectArrays[b], f->bucketSizes[b], "void *")) {
            REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                              f->bucketSizes[b], 8);
            return false;
        }
    }
    return true;
}

// Adds the next bucket to the descriptors and to every live worker.
bool growEA(REDAWorkerFactory *f) {
    const int b = lastBucket(f) + 1;
    // There is nothing to add when the bucket table is used up or the maximum leaves this bucket
    // without slots.
    if (b >= REDA_WORKER_BUCKET_COUNT || f->bucketSizes[b] <= 0) {
        return false;
    }
    const int size = f->bucketSizes[b];
    bool ok = allocatePointerArray(reinterpret_cast<void ***>(&f->descriptorBuckets[b]), size,
                                   "struct REDAObjectPerWorker *");
    // Workers that already exist need the new bucket too, because a kind placed in it is looked up
    // by the same bucket and index in each worker. The loop stops at the first failed allocation.
    for (REDAInlineListNode *n = f->workers.sentinel.next; ok && n != nullptr; n = n->next) {
        ok = allocatePointerArray(&workerOf(n)->objectArrays[b], size, "void *");
    }
    if (!ok) {
        REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, size,
                          static_cast<int>(sizeof(void *)));
        // Takes the bucket back from all workers, including those the loop above did not reach.
        // Nothing of it remains and the capacity is unchanged, so a later call can try the same
        // bucket again.
        for (REDAInlineListNode *n = f->workers.sentinel.next; n != nullptr; n = n->next) {
            MOXOsapiHeap_freeArray(workerOf(n)->objectArrays[b]);
            workerOf(n)->objectArrays[b] = nullptr;
        }
        MOXOsapiHeap_freeArray(f->descriptorBuckets[b]);
        f->descriptorBuckets[b] = nullptr;
        return false;
    }
    // The capacity is raised last, since lastBucket derives from it: the new bucket comes into use
    // only when the descriptors and all workers have their arrays.
    f->capacity += size;
    REDALog_local(kSubmodule, &REDA_LOG_WORKER_STORAGE_CHANGE_d, f->capacity);
    return true;
}

// Finds the lowest empty slot, so one freed by destroyObjectPerWorker is used again before the
// storage grows. The outputs are written only when the result is true. The caller holds the
// factory mutex.
bool findFreeSlotEA(const REDAWorkerFactory *f, int *bucket, int *index) {
    const int last = lastBucket(f);
    for (int b = 0; b <= last; ++b) {
        if (f->descriptorBuckets[b] == nullptr) {
            continue;
        }
        for (int i = 0; i < f->bucketSizes[b]; ++i) {
            if (f->descriptorBuckets[b][i] == nullptr) {
                *bucket = b;
                *index = i;
                return true;
            }
        }
    }
    return false;
}

// Frees the arrays but not the objects they point to, whose destructors must have run before.
void freeWorkerMemory(REDAWorker *w) {
    // The loop variable is a reference to the member itself, so setting it to null clears the
    // worker's own pointer and not a copy.
    for (void **&array : w->objectArrays) {
        MOXOsapiHeap_freeArray(array);
        array = nullptr;
    }
    MOXOsapiHeap_freeString(w->name);
    std::memset(static_cast<void *>(w), 0, sizeof(*w));
    MOXOsapiHeap_freeStructure(w);
}

// Time-based logging watches one level while warnings of the worker
// submodule are on and the time-out is finite.
[[gnu::always_inline]] inline bool timeBasedLoggingApplies(const REDAWorker *worker,
                                                           const REDAExclusiveArea *area) {
    const REDAWorkerFactory *f = worker->factory;
    return f != nullptr && !MOXNtpTime_isInfinite(f->areaTimeout) &&
           area->level == f->trackedAreaLevel &&
           MOXLog_isEnabled(REDALog_g_instrumentationMask, REDALog_g_submoduleMask,
                            MOX_LOG_BIT_WARN, kSubmodule);
}

// Calls the hook at most once, as soon as one log level asks for backtraces, however many levels
// do.
void callBacktraceHook() {
    if (MOXLog_logBacktrace == nullptr) {
        return;
    }
    for (int i = 0; i < MOX_LOG_LEVEL_INDEX_COUNT; ++i) {
        if ((MOXLog_getPrintMaskByLogLevel(i) & MOX_LOG_PRINT_BIT_BACKTRACE) != 0) {
            MOXLog_logBacktrace(1, 1, 0);
            return;
        }
    }
}

void reportTimeIfExceeded(const REDAWorker *worker, const REDAExclusiveArea *area,
                          const MOXNtpTime &spent, const char *what) {
    // worker->factory is used without a check because callers come here only after
    // timeBasedLoggingApplies, which is false for a worker without a factory. A time equal to the
    // limit is not reported.
    if (MOXNtpTime_compare(spent, worker->factory->areaTimeout) > 0) {
        callBacktraceHook();
        REDALog_warn(kSubmodule, &REDA_LOG_WORKER_TIME_BASED_LOGGING_EA_THRESHOLD_EXCEEDED_fsds,
                     MOXNtpTime_toDouble(spent), what, area->level, kTimeoutProperty);
    }
}

} // namespace

namespace pavo::reda::worker {

constexpr int kAreaSpins = 100; // pauses, about a microsecond or two

// The area's lock word is a futex: a sleeper waits while it says 2, and a
// give that saw 2 wakes one. A woken thread marks the word 2 again when it
// takes the area, as it cannot tell whether others still sleep; the next give
// then wakes one of them (or finds none).
void waitForArea(REDAExclusiveArea *area) {
    std::atomic<uint32_t> &lock = lockOf(area);
    // Most holds are a few microseconds: a short spin takes the area when it
    // is given back soon, without a sleep and the holder's wake-up call. It
    // takes the area only while nobody sleeps on it (the word says 0, never
    // 2), so the give that follows needs no wake; once the word says 2 the
    // spin stops and the taker sleeps on the word.
    pavo::osapi::takeContendedWord(lock, kAreaSpins);
}

void wakeForArea(REDAExclusiveArea *area) {
    pavo::osapi::wakeOnWord(lockOf(area), 1);
}

// First entry of a worker into an area. Re-entries have to be counted before this call: an area
// the worker already holds is never above its current level and would be refused here.
[[gnu::noinline]] int takeArea(REDAWorker *worker, int *failReason, REDAExclusiveArea *area) {
    const REDAExclusiveArea *current = worker->currentArea;
    // Areas have to be entered in strictly rising level order, so that two workers cannot each
    // wait for an area the other holds. A worker at level 20 may enter level 30, but neither 10
    // nor another 20. The refusal comes before any waiting and leaves the area untouched.
    if (current != nullptr && area->level <= current->level) {
        if (failReason != nullptr) {
            *failReason = REDA_WORKER_FAIL_REASON_DEADLOCK_RISK;
        }
        REDALog_exception(kSubmodule, &REDA_LOG_WORKER_DEADLOCK_RISK_ssdsd, nameOf(worker),
                          nameOf(area), area->level, nameOf(current), current->level);
        callBacktraceHook();
        return 0;
    }
    // Decided once for the whole entry, so the time after the lock is never compared with a start
    // that was not taken.
    const bool timed = timeBasedLoggingApplies(worker, area);
    MOXNtpTime start = MOX_NTP_TIME_ZERO;
    if (timed) {
        MOXOsapiUtility_getTime(&start);
    }
    lockArea(area);
    if (timed) {
        // Stored only after the lock is held, since the area is shared and a waiting thread must
        // not overwrite the holder's time. giveArea measures the owning time from this value.
        MOXOsapiUtility_getTime(&area->entryTime);
        MOXNtpTime waited;
        MOXNtpTime_subtract(waited, area->entryTime, start);
        reportTimeIfExceeded(worker, area, waited, "taking");
    }
    // Owner, count and list link are changed under the lock. This also makes the area the worker's
    // current one, against which the next entry's level is checked.
    own(worker, area);
    return 1;
}

// Undoes one entry and gives the lock back with the last one. A refused leave changes nothing and
// does not fill in a fail reason.
[[gnu::noinline]] int giveArea(REDAWorker *worker, int *, REDAExclusiveArea *area) {
    // A leave by another worker would give a mutex this thread does not hold.
    if (ownerOf(area) != worker || area->enteredCount <= 0) {
        REDALog_exception(kSubmodule, &REDA_LOG_WORKER_LEAVE_EXCLUSIVE_AREA_FAILURE_s,
                          nameOf(worker));
        return 0;
    }
    if (--area->enteredCount > 0) {
        return 1;
    }
    // Has to happen before the lock is given: right after that another thread may become the owner
    // and put the same link into its own list.
    disown(worker, area);
    // The owning time is worked out while the lock is still held, because the next owner may
    // overwrite entryTime.
    if (timeBasedLoggingApplies(worker, area)) {
        MOXNtpTime now = MOX_NTP_TIME_ZERO;
        MOXOsapiUtility_getTime(&now);
        MOXNtpTime owned;
        MOXNtpTime_subtract(owned, now, area->entryTime);
        reportTimeIfExceeded(worker, area, owned, "owning");
    }
    unlockArea(area);
    return 1;
}

} // namespace pavo::reda::worker

extern "C" {

struct REDAWorkerFactory *REDAWorkerGlobals_g_globals = nullptr;

struct REDAWorkerFactory *REDAWorkerGlobals_getWorkerFactory(void) {
    return REDAWorkerGlobals_g_globals;
}

// Only stores the pointer. A factory set earlier is not deleted, so it remains with whoever made
// it.
void REDAWorkerGlobals_setWorkerFactory(struct REDAWorkerFactory *factory) {
    REDAWorkerGlobals_g_globals = factory;
}

// Bucket sizes double from 1024, and the one that reaches the maximum gets just the rest. With a
// maximum of 3000, bucket 0 has 1024 slots, bucket 1 has 3000 - 1024 = 1976 and the later ones 0.
// The 64-bit sum keeps the comparison from overflowing.
int REDAWorkerFactory_calcBucketSize(int bucket, int sum, int maximum) {
    const long long nominal = 1LL << (bucket + 10);
    return sum + nominal < maximum ? static_cast<int>(nominal) : maximum - sum;
}

// Finds the bucket that holds the last of the given number of slots, counting full bucket sizes:
// 1024 gives 0, 1025 to 3072 give 1, 3073 gives 2. A shortened last bucket does not disturb this,
// as 3000 slots still give bucket 1. Zero or less gives 0, and numbers beyond the table give the
// last bucket.
int REDAWorkerFactory_calcMaxBucketIndex(int slots) {
    long long cumulative = 0;
    for (int b = 0; b < REDA_WORKER_BUCKET_COUNT - 1; ++b) {
        cumulative += 1LL << (b + 10);
        if (slots <= cumulative) {
            return b;
        }
    }
    return REDA_WORKER_BUCKET_COUNT - 1;
}

struct REDAWorkerFactory *
REDAWorkerFactory_newWithProperty(const char *name,
                                  const struct REDAWorkerFactoryProperty *property) {
    // Deleted on a failure below, with what it holds by then.
    pavo::osapi::HeapOwner<REDAWorkerFactory, REDAWorkerFactory_delete> f;
    if (!MOXOsapiHeap_allocateStructure(f.out(), struct REDAWorkerFactory)) {
        REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(REDAWorkerFactory)));
        return nullptr;
    }
    f->mutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (f->mutex == nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "mutex");
        return nullptr;
    }
    REDAInlineList_initialize(&f->workers);
    // A negative maximum is taken as 0: all buckets are then empty and no kind of object can be
    // created.
    f->maximum = property->maximumObjectsPerWorker < 0 ? 0 : property->maximumObjectsPerWorker;
    if (name != nullptr) {
        f->name = REDAString_duplicate(name);
        if (f->name == nullptr) {
            REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                              static_cast<int>(std::strlen(name)));
            return nullptr;
        }
    }
    int sum = 0;
    // The sizes of all buckets are fixed here, also of those allocated later. growEA and the walks
    // over the slots read them from the factory and never work them out again.
    for (int b = 0; b < REDA_WORKER_BUCKET_COUNT; ++b) {
        f->bucketSizes[b] = REDAWorkerFactory_calcBucketSize(b, sum, f->maximum);
        sum += f->bucketSizes[b];
    }
    const int initialLast = REDAWorkerFactory_calcMaxBucketIndex(property->initialObjectsPerWorker);
    for (int b = 0; b <= initialLast; ++b) {
        // An initial number above the maximum ends here. With an initial 5000 and a maximum of
        // 1500, the buckets get 1024 and 476 slots and the third is empty.
        if (f->bucketSizes[b] <= 0) {
            break;
        }
        if (!allocatePointerArray(reinterpret_cast<void ***>(&f->descriptorBuckets[b]),
                                  f->bucketSizes[b], "struct REDAObjectPerWorker *")) {
            REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                              f->bucketSizes[b], static_cast<int>(sizeof(void *)));
            return nullptr;
        }
        f->capacity += f->bucketSizes[b];
    }
    REDALog_local(kSubmodule, &REDA_LOG_WORKER_STORAGE_CHANGE_d, f->capacity);
    // An infinite time-out means that time-based logging is off, until
    // REDAWorker_setEaTimeBasedLoggingLevelAndThreshold sets a finite one.
    f->areaTimeout = MOX_NTP_TIME_INFINITE;
    f->trackedAreaLevel = kDefaultTrackedLevel;
    return f.release();
}

struct REDAWorkerFactory *REDAWorkerFactory_new(int maximumObjectsPerWorker) {
    // Starts with at most 1024 slots, which is one bucket. A maximum of 5000 gives 1024 slots now,
    // and 2048 and then 1928 more when they are needed.
    const REDAWorkerFactoryProperty property = {
        maximumObjectsPerWorker < 1024 ? maximumObjectsPerWorker : 1024, maximumObjectsPerWorker};
    return REDAWorkerFactory_newWithProperty("unknown", &property);
}

// Workers go first, because destroying them takes the factory mutex and looks up the destructors
// in the descriptor buckets. Both have to exist until the list is empty. It also serves as the
// clean-up of a factory that was only partly built.
void REDAWorkerFactory_delete(struct REDAWorkerFactory *self) {
    if (self == nullptr) {
        return;
    }
    while (self->workers.sentinel.next != nullptr) {
        REDAWorker *head = workerOf(self->workers.sentinel.next);
        REDAWorkerFactory_destroyWorkerEx(self, head, head);
        // destroyWorkerEx leaves the worker in the list when it cannot take the mutex. Without
        // this test the loop would then try the same head for ever.
        if (self->workers.sentinel.next == &head->link) {
            REDALog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                       &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "worker in worker list");
            break;
        }
    }
    MOXOsapiHeap_freeString(self->name);
    for (REDAObjectPerWorker **&bucket : self->descriptorBuckets) {
        MOXOsapiHeap_freeArray(bucket);
        bucket = nullptr;
    }
    MOXOsapiSemaphore_delete(self->mutex);
    MOXOsapiHeap_freeStructure(self);
}

struct REDAObjectPerWorker *REDAWorkerFactory_createObjectPerWorker(
    struct REDAWorkerFactory *self, const char *name, REDAObjectPerWorkerConstructor constructor,
    void *constructorParam, REDAObjectPerWorkerDestructor destructor, void *destructorParam) {
    FactoryLock lock(self->mutex);
    if (!lock.ok()) {
        return nullptr;
    }
    int bucket = 0;
    int index = 0;
    // Growth comes only when no slot is free, and the two failures differ: a reached maximum is
    // logged here, a failed allocation in growEA.
    if (!findFreeSlotEA(self, &bucket, &index)) {
        if (self->capacity >= self->maximum) {
            REDALog_exception(kSubmodule, &REDA_LOG_WORKER_MAX_OBJECTS_LIMIT_d, self->maximum);
            return nullptr;
        }
        if (!growEA(self)) {
            return nullptr;
        }
        // growEA has raised the capacity, so lastBucket now names the new bucket, and all its
        // slots are free.
        bucket = lastBucket(self);
        index = 0;
    }
    REDAObjectPerWorker *kind = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&kind, struct REDAObjectPerWorker)) {
        REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(REDAObjectPerWorker)));
        return nullptr;
    }
    // The name is kept as a pointer and not copied, so the caller's string has to live as long as
    // the kind.
    kind->name = name;
    kind->bucket = bucket;
    kind->index = index;
    kind->constructor = constructor;
    kind->constructorParam = constructorParam;
    kind->destructor = destructor;
    kind->destructorParam = destructorParam;
    // Takes the slot. No worker gets an object here; the constructor is only recorded with its
    // parameter.
    self->descriptorBuckets[bucket][index] = kind;
    if (!lock.release()) {
        return nullptr;
    }
    return kind;
}

// Destroys this kind's object in each worker before the kind itself, as the kind holds the
// destructor and the slot position. The worker passed in is handed to the destructors and need not
// be the one whose object is destroyed. The destructors run with the factory mutex held.
void REDAWorkerFactory_destroyObjectPerWorker(struct REDAWorkerFactory *self,
                                              struct REDAObjectPerWorker *kind,
                                              struct REDAWorker *worker) {
    if (kind == nullptr) {
        return;
    }
    FactoryLock lock(self->mutex);
    if (!lock.ok()) {
        return;
    }
    for (REDAInlineListNode *n = self->workers.sentinel.next; n != nullptr; n = n->next) {
        void **array = workerOf(n)->objectArrays[kind->bucket];
        if (array == nullptr || array[kind->index] == nullptr) {
            continue;
        }
        if (kind->destructor != nullptr) {
            kind->destructor(array[kind->index], kind->destructorParam, worker);
        }
        array[kind->index] = nullptr;
    }
    // Frees the slot for the next kind. The workers' entries are null by now, so a new kind at
    // this position does not find old objects.
    self->descriptorBuckets[kind->bucket][kind->index] = nullptr;
    std::memset(static_cast<void *>(kind), 0, sizeof(*kind));
    MOXOsapiHeap_freeStructure(kind);
}

struct REDAWorker *REDAWorkerFactory_createWorker(struct REDAWorkerFactory *self,
                                                  const char *name) {
    // Held from the choice of the arrays until the worker is listed. If the storage could grow in
    // between, growEA would not see the new worker, which would then lack a bucket.
    FactoryLock lock(self->mutex);
    if (!lock.ok()) {
        return nullptr;
    }
    // Freed with what it holds on a failure before it is listed.
    pavo::osapi::HeapOwner<REDAWorker, freeWorkerMemory> w;
    if (!MOXOsapiHeap_allocateStructure(w.out(), struct REDAWorker)) {
        REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(REDAWorker)));
        return nullptr;
    }
    if (name != nullptr) {
        w->name = REDAString_duplicate(name);
        if (w->name == nullptr) {
            REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                              static_cast<int>(std::strlen(name)));
            return nullptr;
        }
    }
    if (!allocateObjectArrays(self, w.get(), lastBucket(self))) {
        return nullptr;
    }
    // Set only after all allocations have succeeded; up to here a failure frees the worker through
    // its owner object and the factory's list has not changed.
    w->factory = self;
    REDAWorker *worker = w.release(); // the factory's list holds it
    REDAInlineList_addNodeToFrontEA(&self->workers, &worker->link);
    if (!lock.release()) {
        return nullptr;
    }
    return worker;
}

// Runs the destructors of the worker's objects and then frees the worker. destructorWorker is
// passed to the destructors and may be the worker being destroyed, whose memory therefore has to
// stay until the end.
void REDAWorkerFactory_destroyWorkerEx(struct REDAWorkerFactory *self, struct REDAWorker *worker,
                                       struct REDAWorker *destructorWorker) {
    if (worker == nullptr) {
        return;
    }
    FactoryLock lock(self->mutex);
    if (!lock.ok()) {
        return;
    }
    if (worker->link.list != nullptr) {
        REDAInlineList_removeNodeEA(&self->workers, &worker->link);
    }
    // Stopping at the first missing array is enough, as a worker gets its arrays from bucket 0
    // upwards without gaps.
    for (int b = 0; b < REDA_WORKER_BUCKET_COUNT && worker->objectArrays[b] != nullptr; ++b) {
        void **array = worker->objectArrays[b];
        for (int i = 0; i < self->bucketSizes[b]; ++i) {
            if (array[i] == nullptr) {
                continue;
            }
            // An object whose kind is no longer registered has no known destructor; its entry is
            // only cleared.
            const REDAObjectPerWorker *kind =
                self->descriptorBuckets[b] != nullptr ? self->descriptorBuckets[b][i] : nullptr;
            if (kind != nullptr && kind->destructor != nullptr) {
                kind->destructor(array[i], kind->destructorParam, destructorWorker);
            }
            array[i] = nullptr;
        }
    }
    freeWorkerMemory(worker);
}

// Gives -1 when the mutex cannot be taken or given, so that a failure differs from a factory
// without workers.
int REDAWorkerFactory_getWorkerCount(struct REDAWorkerFactory *self) {
    FactoryLock lock(self->mutex);
    if (!lock.ok()) {
        return -1;
    }
    const int count = self->workers.size;
    return lock.release() ? count : -1;
}

// Counts the registered kinds, whether or not some worker has an object of them.
// REDAWorker_getObjectCount counts the objects one worker really has.
int REDAWorkerFactory_getObjectPerWorkerCount(struct REDAWorkerFactory *self) {
    FactoryLock lock(self->mutex);
    if (!lock.ok()) {
        return 0;
    }
    int count = 0;
    const int last = lastBucket(self);
    for (int b = 0; b <= last; ++b) {
        for (int i = 0; self->descriptorBuckets[b] != nullptr && i < self->bucketSizes[b]; ++i) {
            count += self->descriptorBuckets[b][i] != nullptr;
        }
    }
    return count;
}

int REDAWorker_getObjectCount(struct REDAWorker *worker) {
    REDAWorkerFactory *f = worker->factory;
    FactoryLock lock(f->mutex);
    if (!lock.ok()) {
        return 0;
    }
    int count = 0;
    const int last = lastBucket(f);
    for (int b = 0; b <= last; ++b) {
        // The bucket may have no array, for instance bucket 0 of a factory with a maximum of 0, so
        // the pointer is tested before its entries.
        for (int i = 0; worker->objectArrays[b] != nullptr && i < f->bucketSizes[b]; ++i) {
            count += worker->objectArrays[b][i] != nullptr;
        }
    }
    return count;
}

// Has to run on the thread the worker is meant for, since the key's value and the activity context
// both belong to the calling thread. Only a failure to store the worker makes the call fail;
// missing contexts are just logged as warnings.
int REDAWorker_associateThread(struct REDAWorker *worker, unsigned int key) {
    if (!MOXOsapiThread_setTss(key, worker)) {
        REDALog_exception(kSubmodule, &REDA_LOG_WORKER_STORE_TSS_FAILURE_s, nameOf(worker));
        return 0;
    }
    if (!MOXOsapiContextSupport_assertContextTss(nullptr, 0, 1, 32, 1)) {
        REDALog_warn(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "Activity Context");
    }
    // The heap context is needed only while heap monitoring is on; otherwise the && skips the
    // call.
    if (MOXOsapiHeap_g_isMonitoringEnabled &&
        !MOXOsapiContextSupport_assertContextTss(nullptr, 1, 1, 32, 0)) {
        REDALog_warn(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "Heap Context");
    }
    worker->activityContext = MOXOsapiContextSupport_getContext(0);
    if (worker->activityContext == nullptr) {
        REDALog_warn(kSubmodule, &REDA_LOG_WORKER_ASSOCIATE_ACTIVITY_CONTEXT_FAILURE_s,
                     nameOf(worker));
    }
    return 1;
}

struct REDAWorker *REDAWorkerFactory_createWorkerPerThread(struct REDAWorkerFactory *self,
                                                           unsigned int key, const char *name) {
    REDAWorker *worker = REDAWorkerFactory_createWorker(self, name);
    if (worker == nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "REDAWorker");
        return nullptr;
    }
    if (!REDAWorker_associateThread(worker, key)) {
        REDALog_exception(kSubmodule, &REDA_LOG_WORKER_ASSOCIATE_THREAD_FAILURE_s,
                          name != nullptr ? name : "");
        // The worker is already in the factory's list, so it is destroyed through the factory and
        // not merely freed.
        REDAWorkerFactory_destroyWorkerEx(self, worker, worker);
        return nullptr;
    }
    return worker;
}

// Gives the calling thread its worker and creates one at the first call. A worker found under the
// key is returned as it is, without regard to isUserThread or userKey.
struct REDAWorker *REDAWorkerFactory_assertWorkerPerThread(struct REDAWorkerFactory *self,
                                                           unsigned int key, unsigned int userKey,
                                                           int isUserThread) {
    auto *existing = static_cast<REDAWorker *>(MOXOsapiThread_getTss(key));
    if (existing != nullptr) {
        return existing;
    }
    // The longest name needs 34 bytes: 'U', 16 hex digits, '_', 15 characters of the thread name
    // and the terminator. A longer prefix or thread name part needs a larger buffer.
    char name[36];
    const unsigned long long id =
        static_cast<unsigned long long>(MOXOsapiThread_getCurrentThreadID());
    char *threadName = MOXOsapiThread_getName();
    int written;
    if (threadName != nullptr && threadName[0] != '\0') {
        written = MOXOsapiUtility_snprintf(name, sizeof(name),
                                           isUserThread ? "U%016llx_%.*s" : "%016llx_%.*s", id, 15,
                                           threadName);
    } else {
        written =
            MOXOsapiUtility_snprintf(name, sizeof(name), isUserThread ? "U%016llx" : "%016llx", id);
    }
    // The thread name can go now, as its characters have been written into name.
    MOXOsapiHeap_freeString(threadName);
    if (written < 0) {
        REDALog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "worker name");
        return nullptr;
    }
    REDAWorker *worker = REDAWorkerFactory_createWorkerPerThread(self, key, name);
    // A user thread's worker is stored under a second key as well. If that fails, the worker is
    // still returned, because the first key already finds it.
    if (isUserThread && !MOXOsapiThread_setTss(userKey, worker)) {
        REDALog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                   &MOX_LOG_FAILED_TO_SET_TEMPLATE, "user worker tss");
    }
    return worker;
}

int REDAWorker_setName(struct REDAWorker *worker, const char *name) {
    if (worker->name != nullptr) {
        // A null result counts as a failure only if a name was given; a null name leaves the
        // worker unnamed and is a success.
        if (REDAString_replace(&worker->name, name) == nullptr && name != nullptr) {
            REDALog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "Replace Worker Name");
            return 0;
        }
        return 1;
    }
    worker->name = REDAString_duplicate(name);
    if (worker->name == nullptr && name != nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "Duplicate Worker Name");
        return 0;
    }
    return 1;
}

// Relies on the 'U' that assertWorkerPerThread puts in front of user thread names. Its other names
// start with a lower-case hex digit and cannot be mistaken for them. An unnamed worker counts as a
// user thread's, and so does a name set by hand that begins with 'U'.
int REDAWorker_isUserThreadWorker(const struct REDAWorker *worker) {
    return worker->name == nullptr || worker->name[0] == 'U';
}

struct REDAWorkerPerThread *REDAWorkerPerThread_new(struct REDAWorkerFactory *factory) {
    return REDAWorkerPerThread_newWithTss(factory, nullptr, nullptr);
}

struct REDAWorkerPerThread *
REDAWorkerPerThread_newWithTss(struct REDAWorkerFactory *factory,
                               struct MOXOsapiThreadTssFactory *storageFactory,
                               void (*keyDestructor)(void *value)) {
    REDAWorkerPerThread *self = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&self, struct REDAWorkerPerThread)) {
        REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(REDAWorkerPerThread)));
        return nullptr;
    }
    // Set before anything can fail, so that finalize can tell that there is no key to delete yet.
    self->key = MOXOsapiThread_getInvalidTssKey();
    const char *failed = nullptr;
    self->factory = factory;
    // A factory passed in stays the caller's. One made here is marked as owned, and finalize
    // deletes only what carries that mark; the storage factory is handled the same way.
    if (self->factory == nullptr) {
        self->factory = REDAWorkerFactory_new(1024);
        self->ownsFactory = 1;
        if (self->factory == nullptr) {
            failed = "REDAWorkerFactory";
        }
    }
    if (failed == nullptr) {
        self->storageFactory = storageFactory;
        if (self->storageFactory == nullptr) {
            self->storageFactory = MOXOsapiThread_createTssFactory();
            self->ownsStorageFactory = 1;
            if (self->storageFactory == nullptr) {
                failed = "thread-specific storage factory";
            }
        }
    }
    if (failed == nullptr &&
        !MOXOsapiThread_createKeyWithDtor(&self->key, self->storageFactory, keyDestructor)) {
        // The failed call may have left something in key, so it is made invalid again before
        // finalize looks at it.
        self->key = MOXOsapiThread_getInvalidTssKey();
        failed = "thread-specific key";
    }
    if (failed != nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, failed);
        // Releases whatever was made up to the failure. The structure is freed separately, since
        // finalize leaves it to its caller.
        REDAWorkerPerThread_finalize(self);
        REDALog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "REDAWorkerPerThread");
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

// The storage factory goes last because deleting the key still needs it. Pointers and key are
// reset on the way, so a second call finds nothing more to release.
void REDAWorkerPerThread_finalize(struct REDAWorkerPerThread *self) {
    if (self->ownsFactory && self->factory != nullptr) {
        REDAWorkerFactory_delete(self->factory);
        self->factory = nullptr;
    }
    if (MOXOsapiThread_isTssKeyValid(self->key)) {
        const unsigned int key = self->key;
        self->key = MOXOsapiThread_getInvalidTssKey();
        if (!MOXOsapiThread_deleteKey(self->storageFactory, key)) {
            REDALog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                       &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "worker tss key");
        }
    }
    if (self->ownsStorageFactory && self->storageFactory != nullptr) {
        MOXOsapiThread_deleteTssFactory(self->storageFactory);
        self->storageFactory = nullptr;
    }
}

void REDAWorkerPerThread_delete(struct REDAWorkerPerThread *self) {
    if (self == nullptr) {
        return;
    }
    REDAWorkerPerThread_finalize(self);
    MOXOsapiHeap_freeStructure(self);
}

// Always makes a new worker for the calling thread, while REDAWorkerPerThread_getWorker first
// looks for the one it already has.
struct REDAWorker *REDAWorkerPerThread_createWorker(struct REDAWorkerPerThread *self,
                                                    const char *name) {
    return REDAWorkerFactory_createWorkerPerThread(self->factory, self->key, name);
}

struct REDAWorker *REDAWorkerPerThread_getWorker(struct REDAWorkerPerThread *self) {
    // With isUserThread at 0 the second key is never used, so an invalid one may be passed.
    return REDAWorkerFactory_assertWorkerPerThread(self->factory, self->key,
                                                   MOXOsapiThread_getInvalidTssKey(), 0);
}

void REDAWorkerPerThread_deleteWorker(struct REDAWorkerPerThread *self) {
    auto *worker = static_cast<REDAWorker *>(MOXOsapiThread_getTss(self->key));
    if (worker == nullptr) {
        return;
    }
    // The thread's slot is cleared before the worker is destroyed, so a later getWorker cannot
    // find a freed worker and makes a new one. If clearing fails, the worker is kept alive because
    // the slot still points to it.
    if (!MOXOsapiThread_setTss(self->key, nullptr)) {
        REDALog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "remove worker from thread-specific storage");
        return;
    }
    REDAWorkerFactory_destroyWorkerEx(self->factory, worker, worker);
}

// ---- exclusive areas ----

struct REDAExclusiveArea *REDAWorkerFactory_createExclusiveAreaEx(struct REDAWorkerFactory *,
                                                                  int level, const char *name) {
    void *memory = nullptr;
    // Allocates the larger block around the area, which also holds the lock word; callers only see
    // the area inside it.
    if (!MOXOsapiHeap_reallocateMemoryInternal(
            &memory, sizeof(AreaBlock), -1, 0, 0, "MOXOsapiHeap_allocateStructure",
            MOX_OSAPI_HEAP_KIND_STRUCTURE, "struct REDAExclusiveArea")) {
        REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(AreaBlock)));
        return nullptr;
    }
    // The lock word is the area's only lock: mutex stays NULL.
    REDAExclusiveArea *area = &(new (memory) AreaBlock{})->area;
    area->level = level;
    // Kept as a pointer, so the string has to outlive the area. The level checks' log lines and
    // isInExclusiveArea read it later.
    area->name = name;
    return area;
}

void REDAWorkerFactory_destroyExclusiveArea(struct REDAWorkerFactory *,
                                            struct REDAExclusiveArea *area) {
    if (area == nullptr) {
        return;
    }
    // Goes from the area back to its block, which is right only while the area is the block's
    // first member.
    auto *block = reinterpret_cast<AreaBlock *>(area);
    // The block was built with placement new in heap memory, so its destructor is called by hand
    // before the memory is cleared and freed. No worker may be in the area or waiting for it any
    // more.
    block->~AreaBlock();
    std::memset(static_cast<void *>(block), 0, sizeof(*block));
    MOXOsapiHeap_freeStructure(block);
}

int REDAExclusiveArea_getLevel(const struct REDAExclusiveArea *area) {
    return area->level;
}

int REDAExclusiveArea_getReferenceCount(const struct REDAExclusiveArea *area) {
    // Acquire: a caller that reads 0 may destroy the area, so the last user's
    // accesses before its release have to be visible here.
    return pavo::loadAcquire(area->referenceCount);
}

void REDAExclusiveArea_increaseReferenceCount(struct REDAExclusiveArea *area) {
    pavo::fetchAdd(area->referenceCount, 1, std::memory_order_seq_cst);
}

void REDAExclusiveArea_decreaseReferenceCount(struct REDAExclusiveArea *area) {
    // Reaching 0 destroys nothing here; the caller has to read the count and destroy the area
    // itself.
    pavo::fetchSub(area->referenceCount, 1, std::memory_order_seq_cst);
}

int REDAWorker_enterExclusiveArea(struct REDAWorker *worker, int *failReason,
                                  struct REDAExclusiveArea *area) {
    // A worker that is already inside only raises the count, so each successful enter needs a
    // leave of its own before other workers can get in.
    return pavo::reda::worker::enterRecordArea(worker, failReason, area);
}

int REDAWorker_leaveExclusiveArea(struct REDAWorker *worker, int *failReason,
                                  struct REDAExclusiveArea *area) {
    return pavo::reda::worker::leaveRecordArea(worker, failReason, area);
}

int REDAWorker_isInExclusiveArea(const struct REDAWorker *worker, const char *name) {
    if (worker == nullptr) {
        REDALog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                   &MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, "worker is NULL");
        return 0;
    }
    // Looks through the areas this worker holds and compares names by their text, so two areas
    // with the same name cannot be told apart. An unnamed area or a null name never matches.
    for (REDAInlineListNode *n = worker->enteredAreas.sentinel.next; n != nullptr; n = n->next) {
        const char *areaName = areaOf(n)->name;
        if (areaName != nullptr && name != nullptr && std::strcmp(areaName, name) == 0) {
            return 1;
        }
    }
    return 0;
}

int REDAWorker_isInExclusiveAreaLevelLowerOrEqualThan(const struct REDAWorker *worker, int level) {
    if (worker == nullptr) {
        REDALog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                   &MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, "worker is NULL");
        return 0;
    }
    for (REDAInlineListNode *n = worker->enteredAreas.sentinel.next; n != nullptr; n = n->next) {
        // One held area at or below the level is enough. A worker in areas of levels 30 and 50
        // gives 1 for level 40 and 0 for level 20.
        if (areaOf(n)->level <= level) {
            return 1;
        }
    }
    return 0;
}

void REDAWorker_printExclusiveAreas(const struct REDAWorker *worker) {
    if (worker == nullptr) {
        REDALog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                   &MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, "worker is NULL");
        return;
    }
    if (worker->enteredAreas.sentinel.next == nullptr) {
        REDAPrint_bare("worker is not in any exclusive areas\n");
        return;
    }
    // New entries are added at the front of the list, so the area entered last is printed first.
    for (REDAInlineListNode *n = worker->enteredAreas.sentinel.next; n != nullptr; n = n->next) {
        const REDAExclusiveArea *area = areaOf(n);
        REDAPrint_bare("name: %s, level: %d, refcount: %d, enteredCount: %d\n", nameOf(area),
                       area->level, REDAExclusiveArea_getReferenceCount(area), area->enteredCount);
    }
}

void REDAWorker_setEaTimeBasedLoggingLevelAndThreshold(struct REDAWorkerFactory *self, int level,
                                                       const MOXNtpTime *threshold) {
    // The time-out is infinite until it is set, so the first finite setting gives no warning.
    // Later calls that change a value in use are reported, but the new values are stored in any
    // case.
    const bool wasConfigured = !MOXNtpTime_isInfinite(self->areaTimeout);
    if (wasConfigured &&
        (self->areaTimeout.sec != threshold->sec || self->areaTimeout.frac != threshold->frac)) {
        REDALog_messageParamString(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_EMPTY_TEMPLATE, "%s",
                                   kTimeoutProperty);
    }
    // Like the time-out, the level is reported only when it was already in use.
    if (wasConfigured && level != self->trackedAreaLevel) {
        REDALog_messageParamString(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_EMPTY_TEMPLATE, "%s",
                                   kTrackedLevelProperty);
    }
    self->areaTimeout = *threshold;
    self->trackedAreaLevel = level;
}

} // extern "C"
