// Thread factories: caller-supplied or default thread creation, with the
// thread function wrapped so that it runs with an activity context.
#include "osapi/osapi_threadFactory.h"

#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "thread/ThreadImpl.h"

// Allocated by the creating thread, freed by the new one.
struct MOXOsapiThreadFactory_onSpawnedWithParam {
    // The caller's thread function, kept here because the create function is given onSpawned in
    // its place.
    MOXOsapiThreadOnSpawned function;
    // Passed on to function unchanged; its ownership is not touched here.
    void *param;
};

namespace {
constexpr int kSub = MOX_OSAPI_SUBMODULE_MASK_THREAD_FACTORY;
}

extern "C" {

// Stores the two functions and the user object without checking them; createThread and
// destroyThread later call them unconditionally, so neither may be NULL if used. Returns NULL when
// memory runs out.
MOXOsapiThreadFactory *
MOXOsapiThreadFactory_new(MOXOsapiThreadFactoryCreateThreadFunction createThread,
                          MOXOsapiThreadFactoryDestroyThreadFunction destroyThread,
                          void *userObject) {
    MOXOsapiThreadFactory *self = nullptr;
    MOXOsapiHeap_allocateStructure(&self, struct MOXOsapiThreadFactory);
    if (self == nullptr) {
        MOXOsapiLog_exception(kSub, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(MOXOsapiThreadFactory)));
        return nullptr;
    }
    self->createThread = createThread;
    self->destroyThread = destroyThread;
    self->userObject = userObject;
    return self;
}

MOXOsapiThreadFactory *MOXOsapiThreadFactory_newDefault(void) {
    return MOXOsapiThreadFactory_new(MOXOsapiThreadFactory_createDefaultThread,
                                     MOXOsapiThreadFactory_destroyDefaultThread, nullptr);
}

// Accepts NULL. The user object is not freed and stays with the caller.
void MOXOsapiThreadFactory_delete(MOXOsapiThreadFactory *self) {
    if (self == nullptr) {
        return;
    }
    self->createThread = nullptr;
    self->destroyThread = nullptr;
    self->userObject = nullptr;
    MOXOsapiHeap_freeStructure(self);
}

// Lets a caller-supplied create or destroy function reach its own data; self must not be NULL.
void *MOXOsapiThreadFactory_getUserObject(const MOXOsapiThreadFactory *self) {
    return self->userObject;
}

// Entry point of each thread made through createThread, running on the new thread.
void *MOXOsapiThreadFactory_onSpawned(void *param) {
    auto *wrapper = static_cast<MOXOsapiThreadFactory_onSpawnedWithParam *>(param);
    const MOXOsapiThreadOnSpawned function = wrapper->function;
    void *const userParam = wrapper->param;
    // Both members are copied out first, so the wrapper can go before the user function starts
    // instead of lasting as long as the thread.
    MOXOsapiHeap_freeStructure(wrapper);
    return MOXOsapiThreadI_runWithContext(0, true, function, userParam);
}

// Wraps function and param, then has the factory's create function start a thread on onSpawned.
// The result is whatever handle that function returns, or NULL on failure.
void *MOXOsapiThreadFactory_createThread(MOXOsapiThreadFactory *self, const char *name,
                                         int32_t priority, int32_t options, int32_t stackSize,
                                         const MOXOsapiCpuBitmap *cpuBitmap,
                                         MOXOsapiThreadOnSpawned function, void *param) {
    MOXOsapiThreadFactory_onSpawnedWithParam *wrapper = nullptr;
    MOXOsapiHeap_allocateStructure(&wrapper, struct MOXOsapiThreadFactory_onSpawnedWithParam);
    if (wrapper == nullptr) {
        MOXOsapiLog_exception(kSub, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(MOXOsapiThreadFactory_onSpawnedWithParam)));
        return nullptr;
    }
    wrapper->function = function;
    wrapper->param = param;
    void *thread = self->createThread(self, name, priority, options, stackSize, cpuBitmap,
                                      MOXOsapiThreadFactory_onSpawned, wrapper);
    // On NULL the thread never ran, so the wrapper is still owned here. A create function must
    // therefore not return NULL once onSpawned may run, or the wrapper would be freed twice. After
    // success it must not be touched, as the new thread may have freed it already.
    if (thread == nullptr) {
        MOXOsapiHeap_freeStructure(wrapper);
    }
    return thread;
}

// A NULL thread is ignored, so the result of a failed createThread may be passed in; self must not
// be NULL for any other value.
void MOXOsapiThreadFactory_destroyThread(MOXOsapiThreadFactory *self, void *thread) {
    if (thread == nullptr) {
        return;
    }
    self->destroyThread(self, thread);
}

// Ignores the factory. When reached through createThread, function is onSpawned and param the
// wrapper, not the caller's own pair.
void *MOXOsapiThreadFactory_createDefaultThread(MOXOsapiThreadFactory *, const char *name,
                                                int32_t priority, int32_t options,
                                                int32_t stackSize,
                                                const MOXOsapiCpuBitmap *cpuBitmap,
                                                MOXOsapiThreadOnSpawned function, void *param) {
    return MOXOsapiThread_new(name, priority, options, stackSize, cpuBitmap, function, param);
}

// The handle must come from createDefaultThread, since it is cast without a check.
void MOXOsapiThreadFactory_destroyDefaultThread(MOXOsapiThreadFactory *, void *thread) {
    MOXOsapiThread_delete(static_cast<MOXOsapiThread *>(thread));
}

} // extern "C"
