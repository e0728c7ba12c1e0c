// System V shared-memory segments with the 16-byte ownership header.
#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_process.h"
#include "osapi/osapi_sharedMemory.h"
#include "osapi/osapi_utility.h"

#include <cerrno>
#include <cstddef>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

static_assert(sizeof(MOXOsapiSharedMemorySegmentHeader) == 16, "segment header layout");
static_assert(offsetof(MOXOsapiSharedMemorySegmentHeader, ownerPid) == 4, "segment header layout");
static_assert(offsetof(MOXOsapiSharedMemorySegmentHeader, key) == 8, "segment header layout");
static_assert(offsetof(MOXOsapiSharedMemorySegmentHeader, totalSize) == 12,
              "segment header layout");

#define SHM_LOG(level, message, ...)                                                               \
    MOXOsapiLog_logAt(level, MOX_OSAPI_SUBMODULE_MASK_SHARED_MEMORY, message, ##__VA_ARGS__)

namespace {

constexpr int32_t kHeaderSize = sizeof(MOXOsapiSharedMemorySegmentHeader);
int g_ignoreTaskAlive = 0;
int g_permissions = MOX_OSAPI_SHARED_MEMORY_PERMISSIONS_DEFAULT;

void setStatus(int32_t *status, int32_t value) {
    if (status != nullptr) {
        *status = value;
    }
}

void logOsFailure(const char *call, int error) {
    char text[128];
    SHM_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_OS_FAILURE_sXs, call, static_cast<unsigned>(error),
            MOXOsapiUtility_getErrorString(text, sizeof(text), error));
}

bool mapSegment(MOXOsapiSharedMemorySegment *self, int32_t *status) {
    void *address = shmat(self->segmentId, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1)) {
        logOsFailure("shmat", errno);
        setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_ERROR);
        return false;
    }
    self->header = static_cast<MOXOsapiSharedMemorySegmentHeader *>(address);
    self->userAddress = static_cast<unsigned char *>(address) + kHeaderSize;
    return true;
}

bool createSegment(MOXOsapiSharedMemorySegment *self, int32_t *status, uint32_t key, int32_t size,
                   int32_t ownerPid) {
    if (size < 0 || size > INT32_MAX - kHeaderSize) {
        SHM_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, INT32_MAX,
                static_cast<int>(static_cast<uint32_t>(size) + kHeaderSize));
        return false;
    }
    const int32_t total = size + kHeaderSize;
    const int id = shmget(static_cast<key_t>(key), static_cast<size_t>(total),
                          IPC_CREAT | IPC_EXCL | (g_permissions & 0777));
    if (id < 0) {
        if (errno == ENOSPC) {
            setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_ERROR);
            SHM_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_s, "ENOSPC: inc sysV shm limit");
        } else {
            setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_EXISTS);
            SHM_LOG(MOX_LOG_BIT_LOCAL, &MOX_OSAPI_SHM_LOG_INUSE_X, key);
        }
        return false;
    }
    self->segmentId = id;
    if (!mapSegment(self, status)) {
        return false;
    }
    self->header->userSize = size;
    self->header->ownerPid = ownerPid;
    self->header->key = static_cast<int32_t>(key);
    self->header->totalSize = total;
    setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_CREATED);
    return true;
}

bool attachSegment(MOXOsapiSharedMemorySegment *self, int32_t *status, uint32_t key) {
    const int id = shmget(static_cast<key_t>(key), 0, 0);
    if (id < 0) {
        if (errno == ENOENT) {
            setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_EXIST);
            SHM_LOG(MOX_LOG_BIT_PERIODIC, &MOX_OSAPI_SHM_LOG_NOEXIST_X, key);
        } else {
            setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_ERROR);
            logOsFailure("shmget", errno);
        }
        return false;
    }
    self->segmentId = id;
    if (!mapSegment(self, status)) {
        return false;
    }
    setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_ATTACHED);
    return true;
}

void unmap(MOXOsapiSharedMemorySegment *self) {
    shmdt(self->header);
    self->header = nullptr;
    self->userAddress = nullptr;
}

// A segment may be taken over only when it is ours to take: made by this
// user, at least as large as its header, and with a dead recorded owner.
// Its creator keeps the owner's rights whoever it names as owner (it may
// give the segment to us and still write and re-permit it), so both must be
// this user.
bool mayTakeOver(const MOXOsapiSharedMemorySegment *self) {
    shmid_ds info{};
    if (shmctl(self->segmentId, IPC_STAT, &info) != 0) {
        return false;
    }
    const uid_t user = geteuid();
    if (info.shm_perm.uid != user || info.shm_perm.cuid != user ||
        info.shm_segsz < static_cast<size_t>(kHeaderSize)) {
        return false;
    }
    return g_ignoreTaskAlive || !MOXOsapiProcess_isAlive(self->header->ownerPid);
}

} // namespace

extern "C" {

void MOXOsapiSharedMemory_setPermissions(int mode) {
    g_permissions = mode & 0777;
}

int MOXOsapiSharedMemory_getPermissions(void) {
    return g_permissions;
}

int MOXOsapiSharedMemorySegment_create(MOXOsapiSharedMemorySegment *self, int32_t *status,
                                       uint32_t key, int32_t size, int32_t ownerPid) {
    self->segmentId = -1;
    self->header = nullptr;
    self->userAddress = nullptr;
    if (!createSegment(self, status, key, size, ownerPid)) {
        return 0;
    }
    SHM_LOG(MOX_LOG_BIT_LOCAL, &MOX_OSAPI_SHM_LOG_BOUND_X, key);
    return 1;
}

int MOXOsapiSharedMemorySegment_attach(MOXOsapiSharedMemorySegment *self, int32_t *status,
                                       uint32_t key) {
    self->segmentId = -1;
    self->header = nullptr;
    self->userAddress = nullptr;
    if (!attachSegment(self, status, key)) {
        return 0;
    }
    SHM_LOG(MOX_LOG_BIT_LOCAL, &MOX_OSAPI_SHM_LOG_ATTACHED_X, key);
    return 1;
}

int MOXOsapiSharedMemorySegment_createOrAttach(MOXOsapiSharedMemorySegment *self, int32_t *status,
                                               uint32_t key, int32_t size, int32_t ownerPid) {
    int32_t local = MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET;
    self->segmentId = -1;
    self->header = nullptr;
    self->userAddress = nullptr;
    if (createSegment(self, &local, key, size, ownerPid)) {
        self->header->ownerPid = ownerPid;
        MOXOsapiLog_messageParamString(MOX_LOG_BIT_LOCAL, MOX_OSAPI_SUBMODULE_MASK_SHARED_MEMORY,
                                       &MOX_LOG_CREATE_TEMPLATE, "Shared memory key %#X", key);
        setStatus(status, local);
        return 1;
    }
    if (local != MOX_OSAPI_SHARED_MEMORY_STATUS_EXISTS) {
        // ERROR, or a size refused before any system call (status as it was)
        if (local != MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET) {
            setStatus(status, local);
        }
        return 0;
    }
    if (!attachSegment(self, &local, key)) {
        setStatus(status, local);
        return 0;
    }
    if (mayTakeOver(self)) {
        self->header->ownerPid = ownerPid;
        setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_ATTACHED);
        MOXOsapiLog_messageParamString(MOX_LOG_BIT_LOCAL, MOX_OSAPI_SUBMODULE_MASK_SHARED_MEMORY,
                                       &MOX_LOG_ATTACH_TEMPLATE, "Attached key %#X", key);
        return 1;
    }
    unmap(self);
    setStatus(status, MOX_OSAPI_SHARED_MEMORY_STATUS_EXISTS);
    MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, MOX_OSAPI_SUBMODULE_MASK_SHARED_MEMORY,
                                   &MOX_LOG_FAILED_TO_ATTACH_TEMPLATE, "Key %#X in use", key);
    return 0;
}

int MOXOsapiSharedMemorySegment_detach(MOXOsapiSharedMemorySegment *self) {
    if (self->header == nullptr) {
        return 0;
    }
    const uint32_t key = static_cast<uint32_t>(self->header->key);
    if (shmdt(self->header) != 0) {
        logOsFailure("shmdt", errno);
        return 0;
    }
    self->header = nullptr;
    self->userAddress = nullptr;
    SHM_LOG(MOX_LOG_BIT_LOCAL, &MOX_OSAPI_SHM_LOG_DETACHED_X, key);
    return 1;
}

int MOXOsapiSharedMemorySegment_delete(MOXOsapiSharedMemorySegment *self) {
    if (self->segmentId == -1) {
        return 0;
    }
    uint32_t key = 0;
    if (self->header != nullptr) {
        key = static_cast<uint32_t>(self->header->key);
        self->header->ownerPid = 0;
        MOXOsapiSharedMemorySegment_detach(self);
    }
    if (shmctl(self->segmentId, IPC_RMID, nullptr) != 0) {
        return 0;
    }
    self->segmentId = -1;
    SHM_LOG(MOX_LOG_BIT_LOCAL, &MOX_OSAPI_SHM_LOG_DELETED_X, key);
    return 1;
}

void MOXOsapiSharedMemorySegment_setIgnoreTaskAlive(int ignore) {
    g_ignoreTaskAlive = ignore;
}

} // extern "C"
