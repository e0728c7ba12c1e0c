// Counting and binary semaphores and a recursive mutex over System V
// semaphore sets of one semaphore.
#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_sharedMemory.h"
#include "osapi/osapi_utility.h"
#include "osapi/sharedMemory.hpp"
#include "pavo/atomic.hpp"

#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

namespace {

enum Operation { OP_CREATE, OP_ATTACH, OP_GIVE, OP_TAKE, OP_DETACH, OP_DELETE, OP_COUNT };

union semun {
    int val;
    semid_ds *buf;
    unsigned short *array;
};

void setStatus(int32_t *status, int32_t value) {
    if (status != nullptr) {
        *status = value;
    }
}

bool validKind(int32_t kind) {
    return kind >= 0 && kind <= MOX_OSAPI_SHARED_MEMORY_MUTEX;
}

const char *methodName(int32_t kind, Operation op) {
    return validKind(kind) ? ALL_METHOD_NAME[kind * OP_COUNT + op] : "MOXOsapiSharedMemorySemMutex";
}

void log(int level, const char *method, const MOXLogMessage *message, uint32_t key) {
    if (MOXLog_isEnabled(MOXOsapiLog_g_instrumentationMask, MOXOsapiLog_g_submoduleMask, level,
                         MOX_OSAPI_SUBMODULE_MASK_SHARED_MEMORY)) {
        MOXLogMessage_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, level, MODULE_OSAPI, __FILE__,
                                      __LINE__, method, message, key);
    }
}

void logOsFailure(const char *method, const char *call, int error) {
    if (MOXLog_isEnabled(MOXOsapiLog_g_instrumentationMask, MOXOsapiLog_g_submoduleMask,
                         MOX_LOG_BIT_EXCEPTION, MOX_OSAPI_SUBMODULE_MASK_SHARED_MEMORY)) {
        char text[128];
        MOXLog_printMessage(MOX_LOG_BIT_EXCEPTION, MODULE_OSAPI, method, &MOX_LOG_OS_FAILURE_sXs,
                            call, static_cast<unsigned>(error),
                            MOXOsapiUtility_getErrorString(text, sizeof(text), error));
    }
}

void clear(MOXOsapiSharedMemorySemMutex *self) {
    self->semId = -1;
    self->key = 0;
    self->kind = 0;
    self->count = 0;
    self->owner = 0;
}

// Threads of the process may share a handle: each reads the owner while
// another sets it, and the semaphore that orders them is the kernel's, so
// owner and count are accessed atomically. A thread sees its own id only
// when it stored it.
bool isOwner(const MOXOsapiSharedMemorySemMutex *self) {
    const pthread_t owner = pavo::loadRelaxed(self->owner);
    return owner != 0 && pthread_equal(owner, pthread_self());
}

constexpr int64_t kNanosecondsPerSecond = 1000000000;

int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

// semop, retried after signals; the error number of the failure, or 0. With
// a wait (nanoseconds, >= 0) the operation is tried once without waiting, and
// only a semaphore found busy reads the clock and waits in semtimedop; a wait
// that runs out ends with EAGAIN.
int semAdd(int semId, short delta, bool undo, int64_t wait = -1) {
    sembuf op{};
    op.sem_num = 0;
    op.sem_op = delta;
    op.sem_flg = undo ? SEM_UNDO : 0;
    if (wait >= 0) {
        sembuf now = op;
        now.sem_flg = static_cast<short>(now.sem_flg | IPC_NOWAIT);
        int rc = 0;
        while ((rc = semop(semId, &now, 1)) != 0 && errno == EINTR) {
        }
        if (rc == 0) {
            return 0;
        }
        if (errno != EAGAIN || wait == 0) {
            return errno;
        }
    }
    const int64_t deadline = wait >= 0 ? monotonicNanoseconds() + wait : -1;
    for (;;) {
        int rc = 0;
        if (deadline < 0) {
            rc = semop(semId, &op, 1);
        } else {
            const int64_t left = deadline - monotonicNanoseconds();
            if (left <= 0) {
                return EAGAIN;
            }
            timespec timeout{};
            timeout.tv_sec = static_cast<time_t>(left / kNanosecondsPerSecond);
            timeout.tv_nsec = static_cast<long>(left % kNanosecondsPerSecond);
            rc = semtimedop(semId, &op, 1, &timeout);
        }
        if (rc == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

void reportError(int32_t *status, const char *method, const char *call, int error) {
    if (error == EINVAL || error == EIDRM) {
        setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_EXIST);
        return;
    }
    setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_ERROR);
    logOsFailure(method, call, error);
}

// The take, waiting at most wait nanoseconds for the semaphore when that is
// >= 0, for as long as it takes otherwise.
pavo::osapi::SemTake takeWithin(MOXOsapiSharedMemorySemMutex *self, int32_t *status, int32_t kind,
                                int64_t wait) {
    using pavo::osapi::SemTake;
    setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET);
    if (!validKind(kind)) {
        MOXOsapiLog_fatal(MOX_OSAPI_SUBMODULE_MASK_SHARED_MEMORY, &MOX_LOG_ANY_FAILURE_s,
                          "precondition");
        setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_ERROR);
        return SemTake::Failed;
    }
    const bool mutex = kind == MOX_OSAPI_SHARED_MEMORY_MUTEX;
    if (mutex && isOwner(self)) {
        pavo::storeRelaxed(self->count, pavo::loadRelaxed(self->count) + 1);
        setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_OK);
        return SemTake::Taken;
    }
    // The mutex asks for undo, so the kernel releases it if this process dies.
    const int error = semAdd(self->semId, -1, mutex, wait);
    if (error == EAGAIN && wait >= 0) {
        return SemTake::Busy;
    }
    if (error != 0) {
        reportError(status, methodName(kind, OP_TAKE), "semop", error);
        return SemTake::Failed;
    }
    if (mutex) {
        pavo::storeRelaxed(self->owner, pthread_self());
        pavo::storeRelaxed(self->count, 1);
    }
    setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_OK);
    return SemTake::Taken;
}

} // namespace

extern "C" {

const char *const ALL_METHOD_NAME[18] = {
    "MOXOsapiSharedMemorySemaphore_create",       "MOXOsapiSharedMemorySemaphore_attach",
    "MOXOsapiSharedMemorySemaphore_give",         "MOXOsapiSharedMemorySemaphore_take",
    "MOXOsapiSharedMemorySemaphore_detach",       "MOXOsapiSharedMemorySemaphore_delete",
    "MOXOsapiSharedMemoryBinarySemaphore_create", "MOXOsapiSharedMemoryBinarySemaphore_attach",
    "MOXOsapiSharedMemoryBinarySemaphore_ive",    "MOXOsapiSharedMemoryBinarySemaphore_take",
    "MOXOsapiSharedMemoryBinarySemaphore_detach", "MOXOsapiSharedMemoryBinarySemaphore_delete",
    "MOXOsapiSharedMemoryMutex_create",           "MOXOsapiSharedMemoryMutex_attach",
    "MOXOsapiSharedMemoryMutex_unlock",           "MOXOsapiSharedMemoryMutex_lock",
    "MOXOsapiSharedMemoryMutex_detach",           "MOXOsapiSharedMemoryMutex_delete",
};

int MOXOsapiSharedMemorySemMutex_create(MOXOsapiSharedMemorySemMutex *self, int32_t *status,
                                        int32_t key, int32_t kind) {
    const char *method = methodName(kind, OP_CREATE);
    clear(self);
    if (!validKind(kind)) {
        setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_ERROR);
        return 0;
    }
    const int id = semget(static_cast<key_t>(key), 1,
                          IPC_CREAT | IPC_EXCL | (MOXOsapiSharedMemory_getPermissions() & 0777));
    if (id < 0) {
        const int error = errno;
        if (error == EEXIST) {
            setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_EXISTS);
        } else {
            setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_ERROR);
            logOsFailure(method, "semget", error);
        }
        return 0;
    }
    semun arg{};
    arg.val = kind == MOX_OSAPI_SHARED_MEMORY_MUTEX ? 1 : 0;
    if (semctl(id, 0, SETVAL, arg) != 0) {
        logOsFailure(method, "semctl", errno);
        semctl(id, 0, IPC_RMID);
        setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_ERROR);
        return 0;
    }
    log(MOX_LOG_BIT_LOCAL, method, &MOX_OSAPI_SHM_LOG_BOUND_X, static_cast<uint32_t>(key));
    self->semId = id;
    self->key = key;
    self->kind = kind;
    setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_CREATED);
    return 1;
}

int MOXOsapiSharedMemorySemMutex_attach(MOXOsapiSharedMemorySemMutex *self, int32_t *status,
                                        int32_t key, int32_t kind) {
    const char *method = methodName(kind, OP_ATTACH);
    clear(self);
    if (!validKind(kind)) {
        setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_ERROR);
        return 0;
    }
    const int id = semget(static_cast<key_t>(key), 0, 0);
    if (id < 0) {
        const int error = errno;
        if (error == ENOENT) {
            setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_EXIST);
        } else {
            setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_ERROR);
            logOsFailure(method, "semget", error);
        }
        return 0;
    }
    const int lastPid = semctl(id, 0, GETPID);
    if (lastPid <= 0) {
        if (MOXLog_isEnabled(MOXOsapiLog_g_instrumentationMask, MOXOsapiLog_g_submoduleMask,
                             MOX_LOG_BIT_WARN, MOX_OSAPI_SUBMODULE_MASK_SHARED_MEMORY)) {
            MOXLogMessageParamString_printWithParams(
                MOX_LOG_PRINT_FORMAT_MASK_ALL, MOX_LOG_BIT_WARN, MODULE_OSAPI, __FILE__, __LINE__,
                "MOXOsapiSharedMemorySemMutex_attach_os", &MOX_LOG_FAILED_TO_ATTACH_TEMPLATE,
                "Semaphore set identifier 0x%x has not been initialized. Consider cleaning this "
                "semaphore if this warning occurs multiple times for this semaphore across all "
                "applications on this machine.",
                static_cast<unsigned>(id));
        }
        setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_EXIST);
        return 0;
    }
    log(MOX_LOG_BIT_LOCAL, method, &MOX_OSAPI_SHM_LOG_ATTACHED_X, static_cast<uint32_t>(key));
    self->semId = id;
    self->key = key;
    self->kind = kind;
    setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_ATTACHED);
    return 1;
}

int MOXOsapiSharedMemorySemMutex_createOrAttach(MOXOsapiSharedMemorySemMutex *self, int32_t *status,
                                                int32_t key, int32_t kind) {
    int32_t local = MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET;
    if (MOXOsapiSharedMemorySemMutex_create(self, &local, key, kind)) {
        setStatus(status, local);
        return 1;
    }
    if (local == MOX_OSAPI_SHARED_MEMORY_STATUS_EXISTS) {
        const int ok = MOXOsapiSharedMemorySemMutex_attach(self, &local, key, kind);
        setStatus(status, local);
        return ok;
    }
    setStatus(status, local);
    return 0;
}

int MOXOsapiSharedMemorySemMutex_take(MOXOsapiSharedMemorySemMutex *self, int32_t *status,
                                      int32_t kind) {
    return takeWithin(self, status, kind, -1) == pavo::osapi::SemTake::Taken ? 1 : 0;
}

int MOXOsapiSharedMemorySemMutex_give(MOXOsapiSharedMemorySemMutex *self, int32_t *status,
                                      int32_t kind) {
    setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET);
    const char *method = methodName(kind, OP_GIVE);
    int error = 0;
    const char *call = "semop";
    switch (kind) {
    case MOX_OSAPI_SHARED_MEMORY_SEMAPHORE:
        error = semAdd(self->semId, 1, false);
        break;
    case MOX_OSAPI_SHARED_MEMORY_BINARY_SEMAPHORE: {
        semun arg{};
        arg.val = 1;
        call = "semctl";
        error = semctl(self->semId, 0, SETVAL, arg) == 0 ? 0 : errno;
        break;
    }
    case MOX_OSAPI_SHARED_MEMORY_MUTEX:
        if (!isOwner(self)) {
            setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_OWNER);
            return 0;
        }
        if (const int32_t count = pavo::loadRelaxed(self->count); count > 1) {
            pavo::storeRelaxed(self->count, count - 1);
            setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_OK);
            return 1;
        }
        pavo::storeRelaxed(self->count, 0);
        pavo::storeRelaxed(self->owner, pthread_t{});
        error = semAdd(self->semId, 1, true);
        break;
    default:
        MOXOsapiLog_fatal(MOX_OSAPI_SUBMODULE_MASK_SHARED_MEMORY, &MOX_LOG_ANY_FAILURE_s,
                          "precondition");
        setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_ERROR);
        return 0;
    }
    if (error != 0 && error != ERANGE) {
        reportError(status, method, call, error);
        return 0;
    }
    setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_OK);
    return 1;
}

int MOXOsapiSharedMemorySemMutex_detach(MOXOsapiSharedMemorySemMutex *self, int32_t kind) {
    log(MOX_LOG_BIT_LOCAL, methodName(kind, OP_DETACH), &MOX_OSAPI_SHM_LOG_DETACHED_X,
        static_cast<uint32_t>(self->key));
    self->semId = -1;
    return 1;
}

int MOXOsapiSharedMemorySemMutex_delete(MOXOsapiSharedMemorySemMutex *self, int32_t kind) {
    const char *method = methodName(kind, OP_DELETE);
    if (semctl(self->semId, 0, IPC_RMID) != 0) {
        logOsFailure(method, "semctl", errno);
        return 0;
    }
    log(MOX_LOG_BIT_LOCAL, method, &MOX_OSAPI_SHM_LOG_DELETED_X, static_cast<uint32_t>(self->key));
    self->semId = -1;
    return 1;
}

int MOXOsapiSharedMemorySemMutex_useRobustMutex(void) {
    return 0;
}

} // extern "C"

namespace pavo::osapi {

SemTake semMutexTakeWithin(MOXOsapiSharedMemorySemMutex *self, int32_t *status, int32_t kind,
                           int64_t waitNanoseconds) {
    return takeWithin(self, status, kind, waitNanoseconds > 0 ? waitNanoseconds : 0);
}

bool semMutexIsOurs(const MOXOsapiSharedMemorySemMutex *self) {
    semid_ds info{};
    semun arg{};
    arg.buf = &info;
    if (self->semId < 0 || semctl(self->semId, 0, IPC_STAT, arg) != 0) {
        return false;
    }
    const uid_t user = geteuid();
    return info.sem_perm.uid == user && info.sem_perm.cuid == user;
}

} // namespace pavo::osapi
