// Library threads: creation with their attributes and start hand-off,
// joinable threads, thread names as the system sees them, and sleep.
#include "osapi/osapi_thread.h"

#include "concurrency/SemaphoreImpl.h"
#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_context.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_time.h"
#include "osapi/osapi_utility.h"
#include "pavo/atomic.hpp"
#include "thread/ThreadImpl.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>

extern "C" {
// Optional hooks for a per-thread worker object. While they are null, joinable threads run without
// one. Install them as a set, because a created worker is destroyed only if the destroy hook is
// also there.
MOXOsapiThreadCreateWorkerFunction MOXOsapiThread_createWorker = nullptr;
MOXOsapiThreadDestroyWorkerFunction MOXOsapiThread_destroyWorker = nullptr;
MOXOsapiThreadAssociateWorkerFunction MOXOsapiThread_associateWorker = nullptr;
}

// Owned by the creator until the new thread has passed its start semaphore.
struct MOXOsapiThreadChild {
    // Created closed. The new thread waits on it until the creator has finished the setup that
    // needs a running thread, such as CPU affinity.
    MOXOsapiSemaphore *startSemaphore;
    int32_t options;
    int32_t priority;
    MOXOsapiThreadOnSpawned function;
    void *param;
    // A private copy of the name, or null if none was given, so the caller's string need not
    // outlive the creation call.
    char *name;
    MOXOsapiThread *thread;
    // Set by the creator when it fails after the thread exists: the thread
    // then ends without running the function or touching the thread record.
    int abandoned;
};

namespace {

constexpr int kSub = MOX_OSAPI_SUBMODULE_MASK_THREAD;

// Read by each spawned thread once it has passed its start semaphore, not when it is created, so a
// change can still affect a thread that is just starting.
std::atomic<int> gCreateContextOnSpawned{1};

// Taking the array by reference keeps its size of 128 known to sizeof; a plain pointer would give
// the pointer size.
const char *errorText(char (&buffer)[128], int error) {
    return MOXOsapiUtility_getErrorString(buffer, sizeof(buffer), error);
}

void logOs(const char *call, int error) {
    char text[128];
    MOXOsapiLog_exception(kSub, &MOX_LOG_OS_FAILURE_sXs, call, static_cast<unsigned>(error),
                          errorText(text, error));
}

// Must run once, on whichever side owns the record at that time: the creator if no thread was
// created, otherwise the thread after it has passed the semaphore.
void deleteChild(MOXOsapiThreadChild *child) {
    MOXOsapiSemaphore_delete(child->startSemaphore);
    if (child->name != nullptr) {
        MOXOsapiHeap_freeString(child->name);
    }
    MOXOsapiHeap_freeStructure(child);
}

// Returns a complete record or null, with everything allocated so far released on failure. A null
// or empty name allocates no string, and the null tests on name elsewhere then rely on the
// structure being allocated zeroed.
MOXOsapiThreadChild *newChild(MOXOsapiThread *thread, const char *name, int32_t priority,
                              int32_t options, MOXOsapiThreadOnSpawned function, void *param) {
    MOXOsapiThreadChild *child = nullptr;
    MOXOsapiHeap_allocateStructure(&child, struct MOXOsapiThreadChild);
    if (child == nullptr) {
        MOXLog_printMessage(MOX_LOG_BIT_EXCEPTION, MODULE_OSAPI, "MOXOsapiThreadChild_new",
                            &MOX_LOG_MALLOC_FAILURE_d,
                            static_cast<unsigned int>(sizeof(MOXOsapiThreadChild)));
        MOXOsapiLog_exception(kSub, &MOX_LOG_CREATION_FAILURE_s, "child");
        return nullptr;
    }
    const MOXOsapiSemaphoreProperty closed = {0, 0};
    child->startSemaphore = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, &closed);
    if (child->startSemaphore == nullptr) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_CREATION_FAILURE_s, "semaphore");
        MOXOsapiLog_exception(kSub, &MOX_LOG_CREATION_FAILURE_s, "child");
        MOXOsapiHeap_freeStructure(child);
        return nullptr;
    }
    child->thread = thread;
    child->options = options;
    child->priority = priority;
    child->function = function;
    child->param = param;
    pavo::storeSeqCst(child->abandoned, 0);
    if (name != nullptr && name[0] != '\0') {
        MOXOsapiHeap_allocateString(&child->name, MOX_OSAPI_THREAD_NAME_SIZE - 1);
        if (child->name == nullptr) {
            MOXOsapiLog_exception(kSub, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                                  MOX_OSAPI_THREAD_NAME_SIZE);
            MOXOsapiLog_exception(kSub, &MOX_LOG_CREATION_FAILURE_s, "child");
            deleteChild(child);
            return nullptr;
        }
        // strncpy writes no terminator when the name fills the whole count, so one is stored
        // explicitly. Longer names are cut.
        strncpy(child->name, name, MOX_OSAPI_THREAD_NAME_SIZE - 1);
        child->name[MOX_OSAPI_THREAD_NAME_SIZE - 1] = '\0';
    }
    return child;
}

// Library threads block all signals that can be blocked except SIGINT and SIGSEGV, so a signal
// sent to the process is handled by some other thread that leaves it open. A failure is only a
// warning.
void blockSignals() {
    sigset_t set;
    sigfillset(&set);
    sigdelset(&set, SIGINT);
    sigdelset(&set, SIGSEGV);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        MOXOsapiLog_warn(kSub, &MOX_LOG_ANY_FAILURE_s, "signal blocking failed");
    }
}

// Compares what the thread really got with what was asked for. A mismatch is logged but does not
// stop the thread.
void checkScheduling(int32_t options, int32_t priority) {
    int policy = 0;
    sched_param param;
    // The pthread calls return their error number and do not report through errno, which is why rc
    // goes to the log.
    const int rc = pthread_getschedparam(pthread_self(), &policy, &param);
    if (rc != 0) {
        logOs("pthread_getschedparam", rc);
        return;
    }
    if ((options & MOX_OSAPI_THREAD_OPTION_REALTIME_PRIORITY) != 0 && policy != SCHED_FIFO) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_ANY_FAILURE_s,
                              "unable to set realtime scheduling policy");
    }
    if (priority != MOX_OSAPI_THREAD_PRIORITY_DEFAULT && param.sched_priority != priority) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_ANY_FAILURE_s, "unable to set sched_priority");
    }
}

// Entry point of each thread started here. It sets up the thread's own state, waits for the
// creator, then either ends because it was abandoned or takes over the record and runs the
// function.
void *onSpawned(void *param) {
    auto *child = static_cast<MOXOsapiThreadChild *>(param);
    const int32_t options = child->options;
    checkScheduling(options, child->priority);
    // Set before the wait, so a thread with this option can be cancelled at any point from here
    // on.
    if ((options & MOX_OSAPI_THREAD_OPTION_CANCEL_ASYNCHRONOUS) != 0) {
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
        pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    }
    blockSignals();
    if (MOXOsapiSemaphore_take(child->startSemaphore, nullptr) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return nullptr;
    }
    // The creator stores this flag before it gives the semaphore, so the value is settled once the
    // take has returned. An abandoned thread frees the record but must not touch child->thread.
    if (pavo::loadSeqCst(child->abandoned)) {
        deleteChild(child);
        return nullptr;
    }
    // The name is set from inside because MOXOsapiThread_setName acts on the calling thread.
    if (child->name != nullptr && MOXOsapiThread_setName(child->name) != 0) {
        MOXOsapiLog_warn(kSub, &MOX_LOG_ANY_s, "set thread name");
    }
    // Until this store kernelId is 0, so a reader may see 0 for a while after creation has
    // succeeded. The thread record must stay alive at least until this write.
    pavo::storeRelease(child->thread->kernelId, MOXOsapiThreadI_gettid());
    // The function and its argument are copied out first, because the record is freed before the
    // function runs.
    const MOXOsapiThreadOnSpawned function = child->function;
    void *const userParam = child->param;
    deleteChild(child);
    return MOXOsapiThreadI_runWithContext(options, gCreateContextOnSpawned.load() != 0, function,
                                          userParam);
}

// Logs the attributes the failed creation was given, as a refused policy, priority or stack size
// is a common cause. If any of them can't be read, only the error itself is logged.
void logCreateFailure(pthread_attr_t *attr, int error) {
    int policy = 0;
    sched_param param;
    int inherit = 0;
    int detach = 0;
    int scope = 0;
    size_t stack = 0;
    if (pthread_attr_getschedpolicy(attr, &policy) != 0 ||
        pthread_attr_getschedparam(attr, &param) != 0 ||
        pthread_attr_getinheritsched(attr, &inherit) != 0 ||
        pthread_attr_getdetachstate(attr, &detach) != 0 ||
        pthread_attr_getscope(attr, &scope) != 0 || pthread_attr_getstacksize(attr, &stack) != 0) {
        logOs("pthread_create", error);
        return;
    }
    char text[128];
    MOXOsapiLog_exception(kSub, &MOX_OSAPI_THREAD_FAILURE_ATTRS_sXsdddddd, "pthread_create",
                          static_cast<unsigned>(error), errorText(text, error), policy,
                          param.sched_priority, inherit, detach, scope, static_cast<int>(stack));
}

} // namespace

// Runs function on the calling thread with its context set up, and cleans up after it. If a
// context can't be created, function is not run and null is returned, which looks the same as a
// function that returned null.
void *MOXOsapiThreadI_runWithContext(int32_t options, bool createContext,
                                     MOXOsapiThreadOnSpawned function, void *param) {
    MOXOsapiHeapMemoryPerThread_resetTss();
    // Must be read before any context is created: it tells a node that was already there, which is
    // kept, from one that appears during this call, which is removed.
    const bool hadNode = MOXOsapiContextSupport_getTssNode() != nullptr;
    if (createContext && (options & MOX_OSAPI_THREAD_OPTION_NO_CONTEXT) == 0) {
        if (!MOXOsapiContextSupport_assertContextTss(nullptr, MOX_OSAPI_CONTEXT_SLOT_ACTIVITY, 0,
                                                     MOX_OSAPI_CONTEXT_DEFAULT_CAPACITY, 1)) {
            MOXOsapiLog_exception(kSub, &MOX_LOG_INIT_FAILURE_s, "Activity Context");
            MOXOsapiThreadI_dropContext(hadNode);
            return nullptr;
        }
        // The heap context is created only while heap monitoring is on, and after the activity
        // context.
        if (MOXOsapiHeap_g_isMonitoringEnabled &&
            !MOXOsapiContextSupport_assertContextTss(nullptr, MOX_OSAPI_CONTEXT_SLOT_HEAP, 0,
                                                     MOX_OSAPI_CONTEXT_DEFAULT_CAPACITY, 0)) {
            MOXOsapiLog_exception(kSub, &MOX_LOG_INIT_FAILURE_s, "Heap Context");
            MOXOsapiThreadI_dropContext(hadNode);
            return nullptr;
        }
    }
    void *result = function != nullptr ? function(param) : nullptr;
    // Runs even if no context was created above, so a node that function itself brought into being
    // is removed as well.
    MOXOsapiThreadI_dropContext(hadNode);
    return result;
}

void MOXOsapiThreadI_dropContext(bool hadNode) {
    if (hadNode) {
        return;
    }
    MOXOsapiContextNode *node = MOXOsapiContextSupport_getTssNode();
    if (node == nullptr) {
        return;
    }
    MOXOsapiContextSupport_finalizeNode(node);
    // The slot is cleared after the node is finalized, so later code on this thread does not find
    // a pointer to a finalized node.
    const unsigned int key = MOXOsapiContextSupport_getTssKey();
    if (key != MOX_OSAPI_THREAD_TSS_KEY_INVALID) {
        MOXOsapiThread_setTss(key, nullptr);
    }
}

extern "C" {

MOXOsapiThread *MOXOsapiThread_allocate(void) {
    MOXOsapiThread *thread = nullptr;
    MOXOsapiHeap_allocateStructure(&thread, struct MOXOsapiThread);
    return thread;
}

// Returns 1 once the thread has been released to run, or 0 with no thread left behind. The
// attributes are built first, then the thread is created but held at its semaphore while affinity
// is applied. Failure to set policy, priority or stack is logged and creation goes on; failure of
// explicit scheduling, creation, affinity or the semaphore ends the call.
int MOXOsapiThread_initializeWithStack(MOXOsapiThread *self, const char *name, int32_t priority,
                                       int32_t options, void *stack, int32_t stackSize,
                                       const MOXOsapiCpuBitmap *cpuBitmap,
                                       MOXOsapiThreadOnSpawned function, void *param) {
    MOXOsapiThreadChild *child = newChild(self, name, priority, options, function, param);
    if (child == nullptr) {
        return 0;
    }
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) {
        logOs("pthread_attr_init", rc);
        deleteChild(child);
        return 0;
    }
    char text[128];
    int policy = 0;
    // Reads the default policy and priority and writes them back as explicit values, which the
    // options below may then replace.
    rc = pthread_attr_getschedpolicy(&attr, &policy);
    if (rc != 0) {
        logOs("pthread_attr_getschedpolicy", rc);
        policy = 0;
    }
    rc = pthread_attr_setschedpolicy(&attr, policy);
    if (rc != 0) {
        MOXOsapiLog_exception(kSub, &MOX_OSAPI_THREAD_SET_POLICY_FAILURE_sXsd,
                              "pthread_attr_setschedpolicy", static_cast<unsigned>(rc),
                              errorText(text, rc), policy);
    }
    sched_param sched = {};
    rc = pthread_attr_getschedparam(&attr, &sched);
    if (rc != 0) {
        logOs("pthread_attr_getschedparam", rc);
        sched.sched_priority = 0;
    }
    rc = pthread_attr_setschedparam(&attr, &sched);
    if (rc != 0) {
        MOXOsapiLog_exception(kSub, &MOX_OSAPI_THREAD_SET_PRIORITY_FAILURE_sXsd,
                              "pthread_attr_setschedparam", static_cast<unsigned>(rc),
                              errorText(text, rc), sched.sched_priority);
    }
    // Without explicit scheduling the new thread inherits the creator's policy and priority, and
    // the values set in attr have no effect. That is why this failure ends the call.
    rc = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    if (rc != 0) {
        MOXOsapiLog_exception(kSub, &MOX_OSAPI_THREAD_SET_INHERIT_SCHED_FAILURE_sXss,
                              "pthread_attr_setinheritsched", static_cast<unsigned>(rc),
                              errorText(text, rc), "PTHREAD_EXPLICIT_SCHED");
        pthread_attr_destroy(&attr);
        deleteChild(child);
        return 0;
    }
    // Joinable is required, because the failure paths below and the delete functions call
    // pthread_join.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    // Relaxed order is enough, since the new thread does not exist yet and pthread_create makes
    // earlier writes visible to it.
    pavo::storeRelaxed(self->kernelId, 0);
    if ((options & MOX_OSAPI_THREAD_OPTION_REALTIME_PRIORITY) != 0) {
        pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
        pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    }
    // Comes after the policy is set because glibc checks a priority against the policy already in
    // attr. Priority 10 is valid for SCHED_FIFO, but under SCHED_OTHER, which takes only 0 on
    // Linux, it is refused and logged here, and checkScheduling reports the mismatch again in the
    // thread.
    if (priority != MOX_OSAPI_THREAD_PRIORITY_DEFAULT) {
        sched.sched_priority = priority;
        rc = pthread_attr_setschedparam(&attr, &sched);
        if (rc != 0) {
            MOXOsapiLog_exception(kSub, &MOX_OSAPI_THREAD_SET_PRIORITY_FAILURE_sXsd,
                                  "pthread_attr_setschedparam", static_cast<unsigned>(rc),
                                  errorText(text, rc), priority);
        }
    }
    const int32_t adjusted = MOXOsapiThreadI_adjustStackSize(stackSize);
    // With a size of 0 or less the system default stack size stays in place.
    if (stackSize > 0) {
        rc = pthread_attr_setstacksize(&attr, static_cast<size_t>(adjusted));
        if (rc != 0) {
            MOXOsapiLog_exception(kSub, &MOX_OSAPI_THREAD_SET_STACK_SIZE_FAILURE_sXsd,
                                  "pthread_attr_setstacksize", static_cast<unsigned>(rc),
                                  errorText(text, rc), adjusted);
        }
    }
    // The adjusted size is passed as the length of the caller's memory, so the memory must be at
    // least that large, and it must stay valid until the thread has ended.
    if (stack != nullptr) {
        rc = pthread_attr_setstack(&attr, stack, static_cast<size_t>(adjusted));
        if (rc != 0) {
            MOXOsapiLog_exception(kSub, &MOX_OSAPI_THREAD_SET_STACK_FAILURE_sXspd,
                                  "pthread_attr_setstack", static_cast<unsigned>(rc),
                                  errorText(text, rc), stack, adjusted);
        }
    }
    MOXOsapiLog_local(kSub, &MOX_LOG_ANY_s, "spawning thread");
    // From here on the new thread can read child, but it can't free it before the semaphore is
    // given. If creation fails, no thread exists and the creator frees the record itself.
    rc = pthread_create(&self->handle, &attr, onSpawned, child);
    if (rc != 0) {
        logCreateFailure(&attr, rc);
        pthread_attr_destroy(&attr);
        deleteChild(child);
        return 0;
    }
    pthread_attr_destroy(&attr);
    // Kept in a local variable because child may already be freed by the thread once the semaphore
    // has been given.
    bool failed = false;
    // A null bitmap or one without CPUs leaves the affinity unchanged. Applying it while the
    // thread is held means function never starts on a CPU outside the set.
    if (cpuBitmap != nullptr && cpuBitmap->cpuCount != 0) {
        cpu_set_t set;
        MOXOsapiCpuBitmap_toCpuset(cpuBitmap, &set);
        rc = pthread_setaffinity_np(self->handle, sizeof(set), &set);
        if (rc != 0) {
            char list[256];
            MOXOsapiCpuBitmap_cpusetToString(&set, list, sizeof(list));
            MOXOsapiLog_exception(kSub, &MOX_OSAPI_THREAD_SET_CPUSET_FAILURE_sXss,
                                  "pthread_setaffinity_np", static_cast<unsigned>(rc),
                                  errorText(text, rc), list);
            failed = true;
            // The thread waits on its start semaphore: release it to end at once.
            pavo::storeSeqCst(child->abandoned, 1);
        }
    }
    // This hands child over to the thread; after a successful give the creator must not touch it.
    // It is also needed after an affinity failure, since the thread must wake up to see that it
    // was abandoned.
    if (MOXOsapiSemaphore_give(child->startSemaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
        // It cannot be released: cancel it in its wait. The start record may
        // still be held by its mutex, so it is left allocated.
        pthread_cancel(self->handle);
        pthread_join(self->handle, nullptr);
        return 0;
    }
    // Waits for the abandoned thread to end, so the caller can free self as soon as 0 is returned.
    if (failed) {
        pthread_join(self->handle, nullptr);
        return 0;
    }
    return 1;
}

int MOXOsapiThread_initialize(MOXOsapiThread *self, const char *name, int32_t priority,
                              int32_t options, int32_t stackSize,
                              const MOXOsapiCpuBitmap *cpuBitmap, MOXOsapiThreadOnSpawned function,
                              void *param) {
    return MOXOsapiThread_initializeWithStack(self, name, priority, options, nullptr, stackSize,
                                              cpuBitmap, function, param);
}

// Returns a record to be released with MOXOsapiThread_delete, or null. Freeing it on failure is
// possible because a failed initialization has already joined any thread it started.
MOXOsapiThread *MOXOsapiThread_newWithStack(const char *name, int32_t priority, int32_t options,
                                            void *stack, int32_t stackSize,
                                            const MOXOsapiCpuBitmap *cpuBitmap,
                                            MOXOsapiThreadOnSpawned function, void *param) {
    MOXOsapiThread *thread = MOXOsapiThread_allocate();
    if (thread == nullptr) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_CREATION_FAILURE_s, "");
        return nullptr;
    }
    if (!MOXOsapiThread_initializeWithStack(thread, name, priority, options, stack, stackSize,
                                            cpuBitmap, function, param)) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_CREATION_FAILURE_s, "initialize");
        MOXOsapiHeap_freeStructure(thread);
        return nullptr;
    }
    return thread;
}

MOXOsapiThread *MOXOsapiThread_new(const char *name, int32_t priority, int32_t options,
                                   int32_t stackSize, const MOXOsapiCpuBitmap *cpuBitmap,
                                   MOXOsapiThreadOnSpawned function, void *param) {
    return MOXOsapiThread_newWithStack(name, priority, options, nullptr, stackSize, cpuBitmap,
                                       function, param);
}

int MOXOsapiThread_isManagedStackSupported(void) {
    return 1;
}

// With join set, this blocks until the thread has ended; nothing here asks it to stop. With join 0
// only the record is freed and the thread runs on.
void MOXOsapiThread_deleteEx(MOXOsapiThread *self, int join) {
    if (self == nullptr) {
        return;
    }
    if (join) {
        pthread_join(self->handle, nullptr);
    }
    MOXOsapiHeap_freeStructure(self);
}

void MOXOsapiThread_delete(MOXOsapiThread *self) {
    MOXOsapiThread_deleteEx(self, 1);
}

// Returns a new record on each call, which the caller must free. Use MOXOsapiThread_deleteEx with
// join 0 for it, because a thread can't join itself.
MOXOsapiThread *MOXOsapiThread_getCurrentThread(void) {
    MOXOsapiThread *thread = MOXOsapiThread_allocate();
    if (thread != nullptr) {
        thread->handle = pthread_self();
    }
    return thread;
}

pthread_t MOXOsapiThread_getCurrentThreadID(void) {
    return pthread_self();
}

pthread_t MOXOsapiThread_getId(const MOXOsapiThread *self) {
    return self->handle;
}

// A null self means the calling thread. A failure returns 0, which is also a valid priority, so
// only the log tells them apart.
int MOXOsapiThread_getPriority(const MOXOsapiThread *self) {
    int policy = 0;
    sched_param param;
    const int rc =
        pthread_getschedparam(self != nullptr ? self->handle : pthread_self(), &policy, &param);
    if (rc != 0) {
        logOs("pthread_getschedparam", rc);
        return 0;
    }
    return param.sched_priority;
}

// Names the calling thread and returns 0 or the error number. A null or empty name changes nothing
// and counts as success.
int MOXOsapiThread_setName(const char *name) {
    if (name == nullptr || name[0] == '\0') {
        return 0;
    }
    char cut[MOX_OSAPI_THREAD_NAME_SIZE];
    // The name is cut to fit because pthread_setname_np refuses a name that is too long instead of
    // shortening it.
    strncpy(cut, name, sizeof(cut) - 1);
    cut[sizeof(cut) - 1] = '\0';
    const int rc = pthread_setname_np(pthread_self(), cut);
    if (rc != 0) {
        char text[128];
        MOXOsapiLog_warn(kSub, &MOX_OSAPI_THREAD_SET_NAME_FAILURE_sXss, "pthread_setname_np",
                         static_cast<unsigned>(rc), errorText(text, rc), cut);
    }
    return rc;
}

// The returned string belongs to the caller. Null means the allocation failed; if the name itself
// can't be read, the string is empty.
char *MOXOsapiThread_getName(void) {
    char *name = nullptr;
    MOXOsapiHeap_allocateString(&name, MOX_OSAPI_THREAD_NAME_SIZE);
    if (name == nullptr) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_MALLOC_FAILURE_d,
                              static_cast<unsigned>(MOX_OSAPI_THREAD_NAME_SIZE));
        return nullptr;
    }
    const int rc = pthread_getname_np(pthread_self(), name, MOX_OSAPI_THREAD_NAME_SIZE);
    if (rc != 0) {
        char text[128];
        name[0] = '\0';
        MOXOsapiLog_exception(kSub, &MOX_OSAPI_THREAD_SET_NAME_FAILURE_sXss, "pthread_getname_np",
                              static_cast<unsigned>(rc), errorText(text, rc), "");
    }
    return name;
}

// Returns 1 after the full time has passed and 0 on an error other than an interruption.
int MOXOsapiThread_sleep(const MOXNtpTime *duration) {
    timespec request;
    // A null duration, or one above 0xFFFFFFFE seconds, becomes 4294967295 seconds, about 136
    // years, which amounts to sleeping for ever.
    if (duration == nullptr || duration->sec > 0xFFFFFFFEll) {
        request.tv_sec = 0xFFFFFFFFll;
        request.tv_nsec = 0;
    } else {
        MOXOsapiSemaphoreI_toTimespec(&request, duration);
        // Other durations are capped at 2147483647 seconds, so a request for 3000000000 seconds
        // sleeps for that long instead.
        if (request.tv_sec > 0x7FFFFFFF) {
            request.tv_sec = 0x7FFFFFFF;
        }
    }
    if (MOXLog_isEnabled(MOXOsapiLog_g_instrumentationMask, MOXOsapiLog_g_submoduleMask,
                         MOX_LOG_BIT_PERIODIC, kSub)) {
        MOXLogParamString_printWithParams(
            MOX_LOG_PRINT_FORMAT_MASK_ALL, MOX_LOG_BIT_PERIODIC, MODULE_OSAPI, __FILE__, __LINE__,
            __func__, "%s: nanosleep(%lld.%09lld s)", "MOXOsapiThread_sleep",
            static_cast<long long>(request.tv_sec), static_cast<long long>(request.tv_nsec));
    }
    timespec remaining;
    for (;;) {
        const int rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &remaining);
        // clock_nanosleep returns its error and leaves errno alone, so it is copied there for
        // callers that look at errno.
        errno = rc;
        if (rc == 0) {
            return 1;
        }
        if (rc != EINTR) {
            logOs("nanosleep", rc);
            return 0;
        }
        // A signal cut the sleep short. Going on with the remaining time keeps the total near the
        // requested duration instead of starting again.
        request = remaining;
    }
}

void MOXOsapiThread_setCreateContextOnSpawned(int create) {
    gCreateContextOnSpawned.store(create);
}

// ---- joinable threads ----

void *MOXOsapiJoinableThread_spawnMethodWithTermination(void *param) {
    // Runs on the new thread, with the joinable record as its parameter. A worker that can't be
    // associated is only a warning, and the function still runs.
    auto *self = static_cast<MOXOsapiJoinableThread *>(param);
    if (self->worker != nullptr && MOXOsapiThread_associateWorker != nullptr &&
        !MOXOsapiThread_associateWorker(self->worker)) {
        MOXOsapiLog_warn(kSub, &MOX_LOG_ASSOCIATE_WORKER_FAILURE);
    }
    void *result = self->function != nullptr ? self->function(self->param) : nullptr;
    // Given after the function has returned, so a successful take in
    // MOXOsapiJoinableThread_stopAndDelete means that only the end of the thread remains.
    if (MOXOsapiSemaphore_give(self->exitSemaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_MUTEX_GIVE_FAILURE);
    }
    return result;
}

MOXOsapiJoinableThread *MOXOsapiJoinableThread_new(const char *name, int32_t priority,
                                                   int32_t options, int32_t stackSize,
                                                   const MOXOsapiCpuBitmap *cpuBitmap,
                                                   MOXOsapiThreadOnSpawned function, void *param) {
    MOXOsapiJoinableThread *self = nullptr;
    MOXOsapiHeap_allocateStructure(&self, struct MOXOsapiJoinableThread);
    if (self == nullptr) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_MALLOC_FAILURE_d,
                              static_cast<unsigned int>(sizeof(MOXOsapiJoinableThread)));
        return nullptr;
    }
    // Starts closed, so a take blocks until the thread has given it.
    const MOXOsapiSemaphoreProperty closed = {0, 0};
    self->exitSemaphore = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, &closed);
    bool ok = self->exitSemaphore != nullptr;
    if (!ok) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_CREATION_FAILURE_s, "exit semaphore");
    }
    // The worker must exist before the thread starts, because the thread associates itself with it
    // first.
    if (ok && MOXOsapiThread_createWorker != nullptr) {
        self->worker = MOXOsapiThread_createWorker(name);
        if (self->worker == nullptr) {
            MOXOsapiLog_exception(kSub, &MOX_LOG_CREATION_FAILURE_ss, "worker",
                                  name != nullptr ? name : "");
            ok = false;
        }
    }
    if (ok) {
        // Set before the thread is started, since it reads both fields from this record.
        self->function = function;
        self->param = param;
        if (!MOXOsapiThread_initialize(&self->thread, name, priority, options, stackSize, cpuBitmap,
                                       MOXOsapiJoinableThread_spawnMethodWithTermination, self)) {
            MOXOsapiLog_exception(kSub, &MOX_LOG_CREATION_FAILURE_s, "init _thread");
            ok = false;
        }
    }
    if (!ok) {
        // A failed start has already ended and joined its thread.
        if (self->worker != nullptr && MOXOsapiThread_destroyWorker != nullptr) {
            MOXOsapiThread_destroyWorker(self->worker);
        }
        MOXOsapiSemaphore_delete(self->exitSemaphore);
        MOXOsapiHeap_freeStructure(self);
        MOXOsapiLog_exception(kSub, &MOX_LOG_CREATION_FAILURE_s, "init failure");
        return nullptr;
    }
    return self;
}

// Waits for the function to return, then joins the thread and frees everything, returning 1. It
// does not tell the function to stop; the caller must have arranged that. After a timeout it
// returns 0 and frees nothing, so self stays valid and the call can be repeated.
int MOXOsapiJoinableThread_stopAndDelete(MOXOsapiJoinableThread *self, unsigned int timeoutMs) {
    if (self == nullptr) {
        return 0;
    }
    MOXNtpTime timeout = {0xFFFFFFFFll, 0xFFFFFFFFu};
    // 0xFFFFFFFF keeps the largest timeout value. Otherwise 1500 ms gives sec 1 and frac 500 *
    // 4294912 = 2147456000, just under half of 2^32. The largest remainder, 999, gives 4290617088,
    // which still fits in 32 bits.
    if (timeoutMs != 0xFFFFFFFFu) {
        timeout.sec = timeoutMs / 1000;
        timeout.frac = (timeoutMs % 1000) * 4294912u;
    }
    const int status = MOXOsapiSemaphore_take(self->exitSemaphore, &timeout);
    if (status == MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT) {
        MOXOsapiLog_exception(kSub, &MOX_OSAPI_THREAD_JOIN_TIMEOUT_EXPIRED_u, timeoutMs);
        return 0;
    }
    if (status != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    // The thread may still be inside the give when the take returns, so it must be joined before
    // the worker, the semaphore and the record are released.
    pthread_join(self->thread.handle, nullptr);
    if (self->worker != nullptr && MOXOsapiThread_destroyWorker != nullptr) {
        MOXOsapiThread_destroyWorker(self->worker);
    }
    MOXOsapiSemaphore_delete(self->exitSemaphore);
    MOXOsapiHeap_freeStructure(self);
    return 1;
}

int MOXOsapiJoinableThread_getPriority(const MOXOsapiJoinableThread *self) {
    return MOXOsapiThread_getPriority(&self->thread);
}

} // extern "C"
