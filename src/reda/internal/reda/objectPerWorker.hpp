// reda/objectPerWorker.hpp: the life cycle of a per-worker record kind (a
// worker's statistics, for example). The kind is made once per worker
// factory and published in an exported descriptor that threads read without
// a lock: it is published with release order and read with acquire order,
// and taken back with an exchange, so a reader sees either no kind or one
// whose set-up is complete.
//
// Report is the owning module's log calls:
//   static void outOfHeap(int size);     // a record could not be allocated
//   static void createFailed();          // the kind could not be made
//   static void preconditionFailed();    // finalize without a factory or worker
#ifndef reda_objectPerWorker_hpp
#define reda_objectPerWorker_hpp
#include "osapi/osapi_heap.h"
#include "pavo/atomic.hpp"
#include "reda/reda_worker.h"

namespace pavo::reda {

// The worker's record of the kind published in descriptor, made on first
// use; NULL without a kind or a worker.
template <class T> T *objectOf(REDAObjectPerWorker *&descriptor, REDAWorker *worker) {
    REDAObjectPerWorker *kind = pavo::loadAcquire(descriptor);
    if (kind == nullptr || worker == nullptr) {
        return nullptr;
    }
    return static_cast<T *>(REDAWorker_assertObject(worker, kind));
}

template <class T, class Report> struct ObjectPerWorker {
    // A zeroed record from the tracked heap, or NULL (reported).
    static T *allocate() {
        T *object = nullptr;
        if (!MOXOsapiHeap_allocateStructure(&object, T)) {
            Report::outOfHeap(static_cast<int>(sizeof(T)));
            return nullptr;
        }
        return object;
    }
    // Clears and frees a record; NULL is nothing.
    static void destroy(T *object) {
        if (object != nullptr) {
            *object = T{};
            MOXOsapiHeap_freeStructure(object);
        }
    }
    // The constructor and destructor the worker factory calls.
    static void *construct(void *, REDAWorker *) { return allocate(); }
    static void destruct(void *object, void *, REDAWorker *) { destroy(static_cast<T *>(object)); }

    // Makes the kind in the factory and publishes it in descriptor; 0 (reported)
    // without a factory or when the kind cannot be made.
    static int init(REDAObjectPerWorker *&descriptor, REDAWorkerFactory *factory,
                    const char *name = nullptr,
                    REDAObjectPerWorkerConstructor constructor = construct,
                    REDAObjectPerWorkerDestructor destructor = destruct) {
        REDAObjectPerWorker *kind =
            factory != nullptr ? REDAWorkerFactory_createObjectPerWorker(
                                     factory, name, constructor, nullptr, destructor, nullptr)
                               : nullptr;
        if (kind == nullptr) {
            Report::createFailed();
            return 0;
        }
        pavo::storeRelease(descriptor, kind);
        return 1;
    }
    // Takes the kind back and destroys it with every worker's record.
    static void finalize(REDAObjectPerWorker *&descriptor, REDAWorkerFactory *factory,
                         REDAWorker *worker) {
        if (factory == nullptr || worker == nullptr) {
            Report::preconditionFailed();
            return;
        }
        REDAObjectPerWorker *kind = pavo::exchange(descriptor, nullptr);
        if (kind != nullptr) {
            REDAWorkerFactory_destroyObjectPerWorker(factory, kind, worker);
        }
    }
    static T *of(REDAObjectPerWorker *&descriptor, REDAWorker *worker) {
        return objectOf<T>(descriptor, worker);
    }
};

} // namespace pavo::reda

#endif
