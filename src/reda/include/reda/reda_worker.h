/* reda/reda_worker.h: workers (the execution context of one thread, passed as
 * the last argument of every operation that touches shared state), the worker
 * factory with its per-worker object kinds, and leveled exclusive areas.
 *
 * A worker belongs to one thread: its object slots, entered areas and name
 * are used by that thread without a lock. The factory mutex serialises kinds,
 * workers and growth; destructors run while it is held and must not call back
 * into the factory. Exclusive areas are entered in strictly increasing level
 * order; entering one already owned only counts up. */
#ifndef reda_worker_h
#define reda_worker_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_inlineList.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXOsapiSemaphore;
struct MOXOsapiThreadTssFactory;
struct MOXOsapiContext;
struct REDAWorker;
struct REDAExclusiveArea;

#define REDA_WORKER_BUCKET_COUNT 8
/* Written into an enter's or leave's failReason, only on failure. */
#define REDA_WORKER_FAIL_REASON_DEADLOCK_RISK 1
#define REDA_WORKER_FAIL_REASON_MUTEX 2

typedef void *(*REDAObjectPerWorkerConstructor)(void *param, struct REDAWorker *worker);
typedef void (*REDAObjectPerWorkerDestructor)(void *object, void *param, struct REDAWorker *worker);

struct REDAWorkerFactoryProperty {
    int initialObjectsPerWorker;
    int maximumObjectsPerWorker;
};

/* The descriptor of one per-worker object kind and its slot (bucket, index). */
struct REDAObjectPerWorker {
    const char *name; /* not copied */
    int bucket;
    int index;
    REDAObjectPerWorkerConstructor constructor; /* NULL result means failure */
    void *constructorParam;
    REDAObjectPerWorkerDestructor destructor;
    void *destructorParam;
};

struct REDAWorkerFactory {
    char *name;
    struct MOXOsapiSemaphore *mutex;
    struct REDAInlineList workers; /* newest first */
    int capacity;                  /* slots per worker that exist now */
    int maximum;
    int bucketSizes[REDA_WORKER_BUCKET_COUNT];
    struct REDAObjectPerWorker **descriptorBuckets[REDA_WORKER_BUCKET_COUNT];
    MOXNtpTime areaTimeout; /* time-based logging of areas; infinite means off */
    int trackedAreaLevel;
};

struct REDAWorker {
    struct REDAInlineListNode link; /* in the factory's worker list */
    char *name;
    struct REDAWorkerFactory *factory;
    void **objectArrays[REDA_WORKER_BUCKET_COUNT];
    struct REDAInlineList enteredAreas;    /* most recently entered first */
    struct REDAExclusiveArea *currentArea; /* the owned area of highest level */
    struct MOXOsapiContext *activityContext;
};

struct REDAExclusiveArea {
    struct REDAInlineListNode link; /* in the owner's entered-area list */
    struct REDAWorker *owner;       /* NULL when free */
    int enteredCount;
    struct MOXOsapiSemaphore *mutex;
    int level;
    int referenceCount; /* changed atomically by the area's users */
    const char *name;   /* not copied */
    MOXNtpTime entryTime;
};

struct REDAWorkerPerThread {
    struct REDAWorkerFactory *factory;
    int ownsFactory;
    unsigned int key;
    struct MOXOsapiThreadTssFactory *storageFactory;
    int ownsStorageFactory;
};

struct REDAWorkerFactoryInfo {
    struct REDAWorkerFactory *factory;
    int workerCount;
    int maximumObjectsPerWorker;
    int objectPerWorkerCount;
};

struct REDAWorkerInfo {
    struct REDAWorker *worker;
    char *name;
    int enteredAreaCount;
    int currentAreaLevel;
    int objectCount;
};

struct REDAExclusiveAreaInfo {
    struct REDAExclusiveArea *area;
    struct REDAWorkerInfo *ownerInfo; /* NULL when the area is free */
    int enteredCount;
    int level;
    int referenceCount;
};

/* The process-wide factory pointer; the library never sets it. */
PAVO_EXPORT extern struct REDAWorkerFactory *REDAWorkerGlobals_g_globals;
PAVO_EXPORT struct REDAWorkerFactory *REDAWorkerGlobals_getWorkerFactory(void);
PAVO_EXPORT void REDAWorkerGlobals_setWorkerFactory(struct REDAWorkerFactory *factory);

/* Bucket arithmetic: bucket b nominally holds 1024 * 2^b slots. */
PAVO_EXPORT int REDAWorkerFactory_calcBucketSize(int bucket, int sum, int maximum);
PAVO_EXPORT int REDAWorkerFactory_calcMaxBucketIndex(int slots);

/* Factory. */
PAVO_EXPORT struct REDAWorkerFactory *
REDAWorkerFactory_newWithProperty(const char *name,
                                  const struct REDAWorkerFactoryProperty *property);
PAVO_EXPORT struct REDAWorkerFactory *REDAWorkerFactory_new(int maximumObjectsPerWorker);
/* Destroys every worker; kinds are unregistered by their owners before. */
PAVO_EXPORT void REDAWorkerFactory_delete(struct REDAWorkerFactory *self);
/* Reserves a slot in every worker; instances are built lazily. */
PAVO_EXPORT struct REDAObjectPerWorker *REDAWorkerFactory_createObjectPerWorker(
    struct REDAWorkerFactory *self, const char *name, REDAObjectPerWorkerConstructor constructor,
    void *constructorParam, REDAObjectPerWorkerDestructor destructor, void *destructorParam);
/* Destroys every worker's instance, passing worker to each destructor call. */
PAVO_EXPORT void REDAWorkerFactory_destroyObjectPerWorker(struct REDAWorkerFactory *self,
                                                          struct REDAObjectPerWorker *kind,
                                                          struct REDAWorker *worker);
PAVO_EXPORT struct REDAWorker *REDAWorkerFactory_createWorker(struct REDAWorkerFactory *self,
                                                              const char *name);
/* destructorWorker is handed to the destructors of the worker's instances. */
PAVO_EXPORT void REDAWorkerFactory_destroyWorkerEx(struct REDAWorkerFactory *self,
                                                   struct REDAWorker *worker,
                                                   struct REDAWorker *destructorWorker);
PAVO_EXPORT int REDAWorkerFactory_getWorkerCount(struct REDAWorkerFactory *self);
PAVO_EXPORT int REDAWorkerFactory_getObjectPerWorkerCount(struct REDAWorkerFactory *self);
PAVO_EXPORT int REDAWorker_getObjectCount(struct REDAWorker *worker);

/* The worker's instance of a kind, or NULL when none was built. No lock. */
static inline void *REDAWorker_peekObject(const struct REDAWorker *worker,
                                          const struct REDAObjectPerWorker *kind) {
    return worker->objectArrays[kind->bucket][kind->index];
}

/* The worker's instance of a kind, built on first use by the owning thread;
 * NULL when the constructor failed (the caller logs). No lock. */
static inline void *REDAWorker_assertObject(struct REDAWorker *worker,
                                            struct REDAObjectPerWorker *kind) {
    void **slot = &worker->objectArrays[kind->bucket][kind->index];
    if (*slot == NULL) {
        *slot = kind->constructor(kind->constructorParam, worker);
    }
    return *slot;
}

/* Threads and names. */
PAVO_EXPORT int REDAWorker_associateThread(struct REDAWorker *worker, unsigned int key);
PAVO_EXPORT struct REDAWorker *
REDAWorkerFactory_createWorkerPerThread(struct REDAWorkerFactory *self, unsigned int key,
                                        const char *name);
/* The calling thread's worker under key, created and named after the thread
 * when it has none; user threads' names begin with 'U'. */
PAVO_EXPORT struct REDAWorker *
REDAWorkerFactory_assertWorkerPerThread(struct REDAWorkerFactory *self, unsigned int key,
                                        unsigned int userKey, int isUserThread);
PAVO_EXPORT int REDAWorker_setName(struct REDAWorker *worker, const char *name);
PAVO_EXPORT int REDAWorker_isUserThreadWorker(const struct REDAWorker *worker);

PAVO_EXPORT struct REDAWorkerPerThread *REDAWorkerPerThread_new(struct REDAWorkerFactory *factory);
/* A NULL factory or storage factory is created and owned by the record. */
PAVO_EXPORT struct REDAWorkerPerThread *
REDAWorkerPerThread_newWithTss(struct REDAWorkerFactory *factory,
                               struct MOXOsapiThreadTssFactory *storageFactory,
                               void (*keyDestructor)(void *value));
PAVO_EXPORT void REDAWorkerPerThread_finalize(struct REDAWorkerPerThread *self);
PAVO_EXPORT void REDAWorkerPerThread_delete(struct REDAWorkerPerThread *self);
PAVO_EXPORT struct REDAWorker *REDAWorkerPerThread_createWorker(struct REDAWorkerPerThread *self,
                                                                const char *name);
PAVO_EXPORT struct REDAWorker *REDAWorkerPerThread_getWorker(struct REDAWorkerPerThread *self);
/* Removes and destroys the calling thread's worker. */
PAVO_EXPORT void REDAWorkerPerThread_deleteWorker(struct REDAWorkerPerThread *self);

/* Info snapshots, printed as bare log lines. */
PAVO_EXPORT struct REDAWorkerFactoryInfo *REDAWorkerFactoryInfo_new(struct REDAWorkerFactory *f);
PAVO_EXPORT void REDAWorkerFactoryInfo_delete(struct REDAWorkerFactoryInfo *info);
PAVO_EXPORT void REDAWorkerFactoryInfo_print(const struct REDAWorkerFactoryInfo *info, int indent);
/* Only for a worker that holds at least one exclusive area. */
PAVO_EXPORT struct REDAWorkerInfo *REDAWorkerInfo_new(struct REDAWorker *worker);
PAVO_EXPORT void REDAWorkerInfo_delete(struct REDAWorkerInfo *info);
PAVO_EXPORT void REDAWorkerInfo_print(const struct REDAWorkerInfo *info, int indent);

/* Exclusive areas. The factory argument of create and destroy is not used;
 * an area is destroyed only when free. */
PAVO_EXPORT struct REDAExclusiveArea *
REDAWorkerFactory_createExclusiveAreaEx(struct REDAWorkerFactory *self, int level,
                                        const char *name);
PAVO_EXPORT void REDAWorkerFactory_destroyExclusiveArea(struct REDAWorkerFactory *self,
                                                        struct REDAExclusiveArea *area);
PAVO_EXPORT int REDAExclusiveArea_getLevel(const struct REDAExclusiveArea *area);
PAVO_EXPORT int REDAExclusiveArea_getReferenceCount(const struct REDAExclusiveArea *area);
PAVO_EXPORT void REDAExclusiveArea_increaseReferenceCount(struct REDAExclusiveArea *area);
PAVO_EXPORT void REDAExclusiveArea_decreaseReferenceCount(struct REDAExclusiveArea *area);
/* 1 entered; 0 refused (a level not above the worker's current area) or the
 * mutex failed, with the reason in *failReason when given. */
PAVO_EXPORT int REDAWorker_enterExclusiveArea(struct REDAWorker *worker, int *failReason,
                                              struct REDAExclusiveArea *area);
/* Only the owner leaves, and only an area it entered. */
PAVO_EXPORT int REDAWorker_leaveExclusiveArea(struct REDAWorker *worker, int *failReason,
                                              struct REDAExclusiveArea *area);
PAVO_EXPORT int REDAWorker_isInExclusiveArea(const struct REDAWorker *worker, const char *name);
PAVO_EXPORT int REDAWorker_isInExclusiveAreaLevelLowerOrEqualThan(const struct REDAWorker *worker,
                                                                  int level);
PAVO_EXPORT void REDAWorker_printExclusiveAreas(const struct REDAWorker *worker);
/* Takes effect at the next enter or leave of any worker of the factory. */
PAVO_EXPORT void REDAWorker_setEaTimeBasedLoggingLevelAndThreshold(struct REDAWorkerFactory *self,
                                                                   int level,
                                                                   const MOXNtpTime *threshold);
PAVO_EXPORT struct REDAExclusiveAreaInfo *REDAExclusiveAreaInfo_new(struct REDAExclusiveArea *area);
PAVO_EXPORT void REDAExclusiveAreaInfo_delete(struct REDAExclusiveAreaInfo *info);
PAVO_EXPORT void REDAExclusiveAreaInfo_print(const struct REDAExclusiveAreaInfo *info, int indent);

PAVO_END_C_DECLS
#endif
