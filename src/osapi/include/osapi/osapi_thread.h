/* osapi/osapi_thread.h: library threads (creation, joinable threads, names,
 * sleep), thread-specific storage, backtraces and the SIGSEGV handler, thread
 * names of at most 15 characters, priority mapping, CPU sets and CPU time. */
#ifndef osapi_thread_h
#define osapi_thread_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include <pthread.h>
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* ---- thread-specific storage ---- */
#define MOX_OSAPI_THREAD_TSS_KEY_INVALID 0xFFFFFFFFu
struct MOXOsapiThreadTssFactory;
typedef void (*MOXOsapiThreadTssDestructor)(void *value);

/* A static token on this platform; never NULL. */
PAVO_EXPORT struct MOXOsapiThreadTssFactory *MOXOsapiThread_createTssFactory(void);
PAVO_EXPORT int MOXOsapiThread_deleteTssFactory(struct MOXOsapiThreadTssFactory *factory);
/* The destructor is registered only while destructors are enabled. 1 or 0. */
PAVO_EXPORT int MOXOsapiThread_createKeyWithDtor(unsigned int *key,
                                                 struct MOXOsapiThreadTssFactory *factory,
                                                 MOXOsapiThreadTssDestructor destructor);
PAVO_EXPORT int MOXOsapiThread_createKey(unsigned int *key,
                                         struct MOXOsapiThreadTssFactory *factory);
PAVO_EXPORT int MOXOsapiThread_deleteKey(struct MOXOsapiThreadTssFactory *factory,
                                         unsigned int key);
PAVO_EXPORT int MOXOsapiThread_setTss(unsigned int key, void *value);
PAVO_EXPORT void *MOXOsapiThread_getTss(unsigned int key);
PAVO_EXPORT unsigned int MOXOsapiThread_getInvalidTssKey(void);
PAVO_EXPORT int MOXOsapiThread_isTssKeyValid(unsigned int key);
PAVO_EXPORT void MOXOsapiThread_enableTssDestructors(int enable);
PAVO_EXPORT int MOXOsapiThread_tssDestructorsAreEnabled(void);

/* ---- backtraces and the SIGSEGV handler ---- */
#define MOX_OSAPI_THREAD_BACKTRACE_FRAMES 50
struct MOXOsapiThreadBacktraceNode;

/* Installs MOXOsapiThread_logBacktrace as the log core's backtrace hook. */
PAVO_EXPORT int MOXOsapiThread_enableBacktraceSupport(struct MOXOsapiThreadTssFactory *factory);
PAVO_EXPORT void MOXOsapiThread_disableBacktraceSupport(void);
/* mode 0 or 1: symbol strings; 2: names resolved by addr2line; higher: none.
 * A backtrace equal to the thread's previous one is not printed again. */
PAVO_EXPORT void MOXOsapiThread_logBacktrace(int firstFrame, int mode, int fromSigsegvHandler);
PAVO_EXPORT void MOXOsapiThread_finalizeCachedBacktrace(int removeNode,
                                                        struct MOXOsapiThreadBacktraceNode *node,
                                                        void *unused);
PAVO_EXPORT void MOXOsapiThread_backtraceTssDestructor(void *value);
PAVO_EXPORT int MOXOsapiThread_installSigsegvHandler(void);
PAVO_EXPORT void MOXOsapiThread_onSigsegvHandler(int signalNumber);
/* 1 (default): after logging, restore the default action and re-raise. */
PAVO_EXPORT void MOXOsapiThread_setRaiseSignalOnHandler(int raise);

/* ---- CPU sets ---- */
#define MOX_OSAPI_CPU_BITMAP_WORDS 32
#define MOX_OSAPI_CPU_ROTATION_NONE 0
#define MOX_OSAPI_CPU_ROTATION_ROUND_ROBIN 1
struct MOXOsapiCpuBitmap {
    uint32_t bits[MOX_OSAPI_CPU_BITMAP_WORDS]; /* bit i%32 of word i/32 is CPU i */
    int32_t rotation;
    int32_t cpuCount; /* 0: no affinity requested */
    int32_t threadIndex;
};
/* cpuset is a cpu_set_t (1024 bits). */
PAVO_EXPORT void MOXOsapiCpuBitmap_toCpuset(const struct MOXOsapiCpuBitmap *self, void *cpuset);
PAVO_EXPORT int MOXOsapiCpuBitmap_cpusetToString(const void *cpuset, char *out, int size);
PAVO_EXPORT int MOXOsapiCpuBitmap_equals(const struct MOXOsapiCpuBitmap *left,
                                         const struct MOXOsapiCpuBitmap *right);
/* out must hold 256 bytes. */
PAVO_EXPORT int MOXOsapiThread_getCpu(char *out);
PAVO_EXPORT int MOXOsapiThread_getCpuCount(void);
PAVO_EXPORT void MOXOsapiThread_logCpuAffinity(const char *threadName);

/* ---- names and priorities ---- */
#define MOX_OSAPI_THREAD_NAME_SIZE 16
PAVO_EXPORT int MOXOsapiThread_createThreadName(char *out, const char *prefix, int32_t index,
                                                const char *role);
PAVO_EXPORT int MOXOsapiThread_createParticipantThreadName(char *out, const char *prefix,
                                                           const char *participantName,
                                                           int32_t index, const char *role);
PAVO_EXPORT int MOXOsapiThread_createTransportThreadName(char *out, const char *prefix,
                                                         const char *transportTag,
                                                         const char *role);
PAVO_EXPORT int MOXOsapiThread_createCustomThreadName(char *out, const char *prefix,
                                                      const char *customPart, const char *role);
PAVO_EXPORT int MOXOsapiThread_getNativePriorityFromNormal(int32_t *out, int32_t normal,
                                                           int32_t rangeMin, int32_t rangeMax,
                                                           int32_t options);
PAVO_EXPORT int MOXOsapiThread_getNormalPriorityFromNative(int32_t *out, int32_t native,
                                                           int32_t rangeMin, int32_t rangeMax,
                                                           int32_t options);

/* ---- threads ---- */
#define MOX_OSAPI_THREAD_PRIORITY_DEFAULT (-9999999)
#define MOX_OSAPI_THREAD_OPTION_REALTIME_PRIORITY 0x08
#define MOX_OSAPI_THREAD_OPTION_CANCEL_ASYNCHRONOUS 0x20
#define MOX_OSAPI_THREAD_OPTION_NO_CONTEXT 0x40

typedef void *(*MOXOsapiThreadOnSpawned)(void *param);

struct MOXOsapiThread {
    pthread_t handle;
    int32_t kernelId; /* 0 until the new thread has stored it */
};

struct MOXOsapiThreadInfo {
    struct MOXOsapiThread *thread;
    struct MOXNtpTime cpuTime; /* user plus system time */
};

PAVO_EXPORT struct MOXOsapiThread *MOXOsapiThread_allocate(void);
PAVO_EXPORT struct MOXOsapiThread *MOXOsapiThread_new(const char *name, int32_t priority,
                                                      int32_t options, int32_t stackSize,
                                                      const struct MOXOsapiCpuBitmap *cpuBitmap,
                                                      MOXOsapiThreadOnSpawned function,
                                                      void *param);
/* Frees the record when starting fails. */
PAVO_EXPORT struct MOXOsapiThread *
MOXOsapiThread_newWithStack(const char *name, int32_t priority, int32_t options, void *stack,
                            int32_t stackSize, const struct MOXOsapiCpuBitmap *cpuBitmap,
                            MOXOsapiThreadOnSpawned function, void *param);
PAVO_EXPORT int MOXOsapiThread_initialize(struct MOXOsapiThread *self, const char *name,
                                          int32_t priority, int32_t options, int32_t stackSize,
                                          const struct MOXOsapiCpuBitmap *cpuBitmap,
                                          MOXOsapiThreadOnSpawned function, void *param);
PAVO_EXPORT int MOXOsapiThread_initializeWithStack(struct MOXOsapiThread *self, const char *name,
                                                   int32_t priority, int32_t options, void *stack,
                                                   int32_t stackSize,
                                                   const struct MOXOsapiCpuBitmap *cpuBitmap,
                                                   MOXOsapiThreadOnSpawned function, void *param);
PAVO_EXPORT int MOXOsapiThread_isManagedStackSupported(void);
/* Joins first when join is non-zero, then frees the record. NULL ignored. */
PAVO_EXPORT void MOXOsapiThread_deleteEx(struct MOXOsapiThread *self, int join);
PAVO_EXPORT void MOXOsapiThread_delete(struct MOXOsapiThread *self);
/* A new record of the calling thread; free with MOXOsapiThread_deleteEx(t, 0). */
PAVO_EXPORT struct MOXOsapiThread *MOXOsapiThread_getCurrentThread(void);
PAVO_EXPORT pthread_t MOXOsapiThread_getCurrentThreadID(void);
PAVO_EXPORT pthread_t MOXOsapiThread_getId(const struct MOXOsapiThread *self);
PAVO_EXPORT int MOXOsapiThread_getPriority(const struct MOXOsapiThread *self);
/* Names the calling thread (first 15 characters); 0 or the POSIX error. */
PAVO_EXPORT int MOXOsapiThread_setName(const char *name);
/* A new 17-byte string (free with the string release) or NULL. */
PAVO_EXPORT char *MOXOsapiThread_getName(void);
PAVO_EXPORT int MOXOsapiThread_sleep(const struct MOXNtpTime *duration);
PAVO_EXPORT void MOXOsapiThread_setCreateContextOnSpawned(int create);
PAVO_EXPORT void MOXOsapiThread_getCpuInfo(struct MOXOsapiThread *self,
                                           struct MOXOsapiThreadInfo *info);

/* Worker hooks, installed by the logger back end; only joinable threads call them. */
typedef void *(*MOXOsapiThreadCreateWorkerFunction)(const char *name);
typedef void (*MOXOsapiThreadDestroyWorkerFunction)(void *worker);
typedef int (*MOXOsapiThreadAssociateWorkerFunction)(void *worker);
PAVO_EXPORT extern MOXOsapiThreadCreateWorkerFunction MOXOsapiThread_createWorker;
PAVO_EXPORT extern MOXOsapiThreadDestroyWorkerFunction MOXOsapiThread_destroyWorker;
PAVO_EXPORT extern MOXOsapiThreadAssociateWorkerFunction MOXOsapiThread_associateWorker;

struct MOXOsapiSemaphore;
struct MOXOsapiJoinableThread {
    struct MOXOsapiThread thread;
    struct MOXOsapiSemaphore *exitSemaphore;
    MOXOsapiThreadOnSpawned function;
    void *param;
    void *worker;
};

PAVO_EXPORT struct MOXOsapiJoinableThread *
MOXOsapiJoinableThread_new(const char *name, int32_t priority, int32_t options, int32_t stackSize,
                           const struct MOXOsapiCpuBitmap *cpuBitmap,
                           MOXOsapiThreadOnSpawned function, void *param);
/* The owner makes the function return first. Waits up to timeoutMs
 * (0xFFFFFFFF: no limit) and then joins and frees: 1; else 0, nothing freed. */
PAVO_EXPORT int MOXOsapiJoinableThread_stopAndDelete(struct MOXOsapiJoinableThread *self,
                                                     unsigned int timeoutMs);
PAVO_EXPORT int MOXOsapiJoinableThread_getPriority(const struct MOXOsapiJoinableThread *self);
PAVO_EXPORT void *MOXOsapiJoinableThread_spawnMethodWithTermination(void *param);

PAVO_END_C_DECLS
#endif
