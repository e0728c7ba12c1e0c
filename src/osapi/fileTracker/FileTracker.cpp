// Polling file tracker: one thread checks every tracked file each period
// and reports appearance, removal and change (by times, then by digest).
#include "osapi/osapi_fileTracker.h"

#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_file.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_thread.h"
#include "pavo/atomic.hpp"

#include <cstring>

#define TRACKER_SUBMODULE MOX_OSAPI_SUBMODULE_MASK_UTILITY

#define TRACKER_LOG(level, templ, ...)                                                             \
    MOXOsapiLog_messageParamString(level, TRACKER_SUBMODULE, &(templ), __VA_ARGS__)
#define TRACKER_ERROR(templ, ...) TRACKER_LOG(MOX_LOG_BIT_EXCEPTION, templ, __VA_ARGS__)

namespace {

constexpr int32_t kThreadOptions = 0x12;
constexpr unsigned int kStopTimeoutMs = 40000;
constexpr size_t kHashTextSize = 33;

using Node = MOXOsapiFileTrackerFileInfoNode;

Node *firstNode(MOXOsapiFileTracker *t) {
    return reinterpret_cast<Node *>(t->fileInfoList.head);
}

Node *nextNode(Node *n) {
    return reinterpret_cast<Node *>(n->node.next);
}

bool sameListener(const MOXOsapiFileTrackerListener &a, const MOXOsapiFileTrackerListener &b) {
    return a.userData == b.userData && a.onFileEvent == b.onFileEvent;
}

bool sameTime(const MOXNtpTime &a, const MOXNtpTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}

bool sameHash(const MOXOsapiHash &a, const MOXOsapiHash &b) {
    return (a.flags & MOX_OSAPI_HASH_FLAG_VALID) == (b.flags & MOX_OSAPI_HASH_FLAG_VALID) &&
           a.length == b.length && a.length <= MOX_OSAPI_HASH_VALUE_MAX_LENGTH &&
           memcmp(a.value, b.value, a.length) == 0;
}

// The digest of the file into the tracker's value; false when it failed.
bool digestFile(MOXOsapiFileTracker *t, const char *path) {
    if (!MOXOsapiHashStream_hashFileWithParams(&t->hashStream, path, 0))
        return false;
    t->hashValue = t->hashStream.hash;
    return (t->hashValue.flags & MOX_OSAPI_HASH_FLAG_VALID) != 0;
}

// Reads existence and times; a file whose times cannot be read is missing.
bool readState(const char *path, MOXNtpTime *access, MOXNtpTime *modification,
               MOXNtpTime *statusChange) {
    *access = *modification = *statusChange = MOXNtpTime{0, 0};
    if (!MOXOsapiFile_exists(path))
        return false;
    if (!MOXOsapiFile_getTimestamps(path, access, modification, statusChange)) {
        *access = *modification = *statusChange = MOXNtpTime{0, 0};
        return false;
    }
    return true;
}

const char *kindName(int32_t kind) {
    switch (kind) {
    case MOX_OSAPI_FILE_TRACKER_EVENT_NONE:
        return "NON";
    case MOX_OSAPI_FILE_TRACKER_EVENT_DELETED:
        return "DLT";
    case MOX_OSAPI_FILE_TRACKER_EVENT_NEW:
        return "NEW";
    case MOX_OSAPI_FILE_TRACKER_EVENT_CHANGED:
        return "CHG";
    default:
        return "UNKNOWN";
    }
}

void checkNode(MOXOsapiFileTracker *t, Node *node) {
    MOXOsapiFileTrackerEvent event{};
    bool exists = readState(node->fileName, &event.accessTime, &event.modificationTime,
                            &event.statusChangeTime);
    int32_t kind;
    if (node->exists && !exists)
        kind = MOX_OSAPI_FILE_TRACKER_EVENT_DELETED;
    else if (!node->exists && exists)
        kind = MOX_OSAPI_FILE_TRACKER_EVENT_NEW;
    else if (!sameTime(event.modificationTime, node->lastModificationTime) ||
             !sameTime(event.statusChangeTime, node->lastStatusChangeTime))
        kind = MOX_OSAPI_FILE_TRACKER_EVENT_CHANGED;
    else
        kind = MOX_OSAPI_FILE_TRACKER_EVENT_NONE;

    if (exists) {
        if (!digestFile(t, node->fileName)) {
            t->hashValue = node->lastHash;
        } else if (!sameHash(t->hashValue, node->lastHash)) {
            node->lastHash = t->hashValue;
            if (kind == MOX_OSAPI_FILE_TRACKER_EVENT_NONE)
                kind = MOX_OSAPI_FILE_TRACKER_EVENT_CHANGED;
        }
    } else {
        t->hashValue.flags = static_cast<uint8_t>(t->hashValue.flags & ~MOX_OSAPI_HASH_FLAG_VALID);
    }

    if (MOXLog_isEnabled(MOXOsapiLog_g_instrumentationMask, MOXOsapiLog_g_submoduleMask,
                         MOX_LOG_BIT_PERIODIC, TRACKER_SUBMODULE)) {
        char hex[kHashTextSize] = "n/a";
        size_t length = sizeof hex;
        if ((t->hashValue.flags & MOX_OSAPI_HASH_FLAG_VALID) == 0 ||
            !MOXOsapiHash_toString(&t->hashValue, hex, &length))
            strcpy(hex, "n/a");
        TRACKER_LOG(MOX_LOG_BIT_PERIODIC, MOX_LOG_UPDATE_TEMPLATE,
                    "%s - %s - e=%d h=%s a=%lld.%u m=%lld.%u s=%lld.%u.", node->fileName,
                    kindName(kind), exists ? 1 : 0, hex,
                    static_cast<long long>(event.accessTime.sec), event.accessTime.frac,
                    static_cast<long long>(event.modificationTime.sec), event.modificationTime.frac,
                    static_cast<long long>(event.statusChangeTime.sec),
                    event.statusChangeTime.frac);
    }

    if (kind == MOX_OSAPI_FILE_TRACKER_EVENT_NONE)
        return;
    node->exists = exists ? 1 : 0;
    node->lastModificationTime = event.modificationTime;
    node->lastStatusChangeTime = event.statusChangeTime;
    event.kind = kind;
    event.fileName = node->fileName;
    if (node->listener.onFileEvent != nullptr)
        node->listener.onFileEvent(node->listener.userData, &event);
}

bool stopRequested(const MOXOsapiFileTracker *t) {
    return pavo::loadAcquire(t->stop) != 0;
}

// The list mutex; a failed take or give is logged under its name.
struct ListReport {
    static void takeFailed() {
        TRACKER_ERROR(MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "fileInfoListMutex.");
    }
    static void giveFailed() {
        TRACKER_ERROR(MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE, "fileInfoListMutex.");
    }
};
using ListLock = pavo::osapi::SemaphoreGuard<ListReport>;

void *trackerLoop(void *param) {
    auto *t = static_cast<MOXOsapiFileTracker *>(param);
    while (!stopRequested(t)) {
        {
            ListLock lock(t->fileInfoListMutex);
            if (!lock.ok())
                return nullptr;
            for (Node *node = firstNode(t), *next = nullptr; node != nullptr; node = next) {
                next = nextNode(node);
                checkNode(t, node);
            }
            if (!lock.release())
                return nullptr;
        }
        if (MOXOsapiSemaphore_take(t->notificationThreadSemaphore, &t->pollPeriod) ==
            MOX_OSAPI_SEMAPHORE_STATUS_ERROR) {
            TRACKER_ERROR(MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "notificationThreadSemaphore.");
            return nullptr;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

// Named for its log lines; the caller holds the list mutex.
static int MOXOsapiFileTracker_addNode(struct MOXOsapiFileTracker *tracker,
                                       const struct MOXOsapiFileTrackerListener *listener,
                                       const char *path) {
    pavo::osapi::OwnedStructure<Node> owned;
    if (!MOXOsapiHeap_allocateStructure(owned.out(), MOXOsapiFileTrackerFileInfoNode)) {
        TRACKER_ERROR(MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                      "'MOXOsapiFileTrackerFileInfo' with size %zu bytes.", sizeof(Node));
        return 0;
    }
    size_t length = strlen(path);
    if (!MOXOsapiHeap_allocateString(&owned->fileName, length)) {
        TRACKER_ERROR(MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "'fileName' with length %zu characters.",
                      length);
        return 0;
    }
    Node *node = owned.release(); // the list owns it from here
    memcpy(node->fileName, path, length + 1);
    MOXOsapiInlineListNode_initialize(&node->node);
    MOXNtpTime access;
    node->exists =
        readState(path, &access, &node->lastModificationTime, &node->lastStatusChangeTime) ? 1 : 0;
    if (node->exists && digestFile(tracker, path))
        node->lastHash = tracker->hashValue;
    node->listener = *listener;
    MOXOsapiInlineList_addNodeToBack(&tracker->fileInfoList, &node->node);
    if (MOXOsapiSemaphore_give(tracker->notificationThreadSemaphore) !=
        MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        TRACKER_ERROR(MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE, "notificationThreadSemaphore.");
        return 0;
    }
    return 1;
}

struct MOXOsapiFileTrackerFileInfoNode *
MOXOsapiFileTrackerFileInfoList_findNode(struct MOXOsapiFileTracker *tracker,
                                         const struct MOXOsapiFileTrackerListener *listener,
                                         const char *path) {
    if (tracker == nullptr || listener == nullptr || path == nullptr)
        return nullptr;
    for (Node *node = firstNode(tracker); node != nullptr; node = nextNode(node)) {
        if (sameListener(node->listener, *listener) && strcmp(node->fileName, path) == 0)
            return node;
    }
    return nullptr;
}

void MOXOsapiFileTrackerFileInfoList_removeNode(struct MOXOsapiFileTracker *tracker,
                                                struct MOXOsapiFileTrackerFileInfoNode *node) {
    if (tracker == nullptr || node == nullptr)
        return;
    MOXOsapiInlineList_removeNode(&tracker->fileInfoList, &node->node);
    MOXOsapiHeap_freeString(node->fileName);
    MOXOsapiHeap_freeStructure(node);
}

int MOXOsapiFileTracker_startTrackingFile(struct MOXOsapiFileTracker *tracker,
                                          const struct MOXOsapiFileTrackerListener *listener,
                                          const char *path) {
    if (tracker == nullptr || listener == nullptr || path == nullptr)
        return 0;
    ListLock lock(tracker->fileInfoListMutex);
    if (!lock.ok())
        return 0;
    if (MOXOsapiFileTrackerFileInfoList_findNode(tracker, listener, path) != nullptr) {
        TRACKER_ERROR(MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                      "node for file '%s': the file is already being tracked by the same listener.",
                      path);
        return 0;
    }
    int added = MOXOsapiFileTracker_addNode(tracker, listener, path);
    if (!added)
        TRACKER_ERROR(MOX_LOG_FAILED_TO_ADD_TEMPLATE, "node for file '%s'.", path);
    return lock.release() && added ? 1 : 0;
}

int MOXOsapiFileTracker_stopTrackingFile(struct MOXOsapiFileTracker *tracker,
                                         const struct MOXOsapiFileTrackerListener *listener,
                                         const char *path) {
    if (tracker == nullptr || listener == nullptr || path == nullptr)
        return 0;
    ListLock lock(tracker->fileInfoListMutex);
    if (!lock.ok())
        return 0;
    Node *node = MOXOsapiFileTrackerFileInfoList_findNode(tracker, listener, path);
    if (node == nullptr) {
        TRACKER_ERROR(MOX_LOG_FAILED_TO_FIND_TEMPLATE, "node for file '%s'.", path);
        return 0;
    }
    MOXOsapiFileTrackerFileInfoList_removeNode(tracker, node);
    return lock.release() ? 1 : 0;
}

int MOXOsapiFileTracker_stopTrackingAllFilesPerListener(
    struct MOXOsapiFileTracker *tracker, const struct MOXOsapiFileTrackerListener *listener) {
    if (tracker == nullptr || listener == nullptr)
        return 0;
    ListLock lock(tracker->fileInfoListMutex);
    if (!lock.ok())
        return 0;
    for (Node *node = firstNode(tracker), *next = nullptr; node != nullptr; node = next) {
        next = nextNode(node);
        if (sameListener(node->listener, *listener))
            MOXOsapiFileTrackerFileInfoList_removeNode(tracker, node);
    }
    return lock.release() ? 1 : 0;
}

int MOXOsapiFileTracker_stopTrackingAllFiles(struct MOXOsapiFileTracker *tracker) {
    if (tracker == nullptr)
        return 0;
    ListLock lock(tracker->fileInfoListMutex);
    if (!lock.ok())
        return 0;
    for (Node *node = firstNode(tracker), *next = nullptr; node != nullptr; node = next) {
        next = nextNode(node);
        MOXOsapiFileTrackerFileInfoList_removeNode(tracker, node);
    }
    return lock.release() ? 1 : 0;
}

int MOXOsapiFileTracker_finalize(struct MOXOsapiFileTracker *tracker) {
    if (tracker == nullptr)
        return 0;
    if (tracker->notificationThread != nullptr) {
        pavo::storeRelease(tracker->stop, 1);
        if (MOXOsapiSemaphore_give(tracker->notificationThreadSemaphore) !=
            MOX_OSAPI_SEMAPHORE_STATUS_OK)
            TRACKER_LOG(MOX_LOG_BIT_WARN, MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE,
                        "notificationThreadSemaphore.");
        if (!MOXOsapiJoinableThread_stopAndDelete(tracker->notificationThread, kStopTimeoutMs)) {
            TRACKER_ERROR(MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "notificationThread.");
            return 0;
        }
        tracker->notificationThread = nullptr;
    }
    MOXOsapiSemaphore_delete(tracker->notificationThreadSemaphore);
    tracker->notificationThreadSemaphore = nullptr;
    if (tracker->fileInfoListMutex != nullptr) {
        if (!MOXOsapiFileTracker_stopTrackingAllFiles(tracker)) {
            TRACKER_ERROR(MOX_LOG_FAILURE_TEMPLATE, "Stop tracking all files.");
            return 0;
        }
        MOXOsapiSemaphore_delete(tracker->fileInfoListMutex);
        tracker->fileInfoListMutex = nullptr;
    }
    MOXOsapiHashStream_finalize(&tracker->hashStream);
    return 1;
}

void MOXOsapiFileTracker_delete(struct MOXOsapiFileTracker *tracker) {
    if (tracker != nullptr && MOXOsapiFileTracker_finalize(tracker))
        MOXOsapiHeap_freeStructure(tracker);
}

struct MOXOsapiFileTracker *
MOXOsapiFileTracker_new(const struct MOXOsapiFileTrackerProperty *property) {
    struct MOXOsapiFileTracker *t = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&t, struct MOXOsapiFileTracker)) {
        TRACKER_ERROR(MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                      "'struct MOXOsapiFileTracker' with size %zu bytes.",
                      sizeof(struct MOXOsapiFileTracker));
        return nullptr;
    }
    bool ok = false;
    if (property == nullptr) {
        TRACKER_ERROR(MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, "property.");
    } else if (property->detectionKind == MOX_OSAPI_FILE_TRACKER_DETECTION_KIND_OS_NOTIFICATION) {
        TRACKER_ERROR(MOX_LOG_NOT_SUPPORTED_TEMPLATE, "OS_NOTIFICATION detection kind.");
    } else if (property->pollPeriod == 0) {
        TRACKER_ERROR(MOX_LOG_INCOMPATIBLE_QOS_TEMPLATE, "pollPeriod must be greater than 0.");
    } else if (property->threadName[0] == '\0') {
        TRACKER_ERROR(MOX_LOG_INCOMPATIBLE_QOS_TEMPLATE,
                      "null or empty threadName is not allowed.");
    } else if (!MOXOsapiHashStream_initialize(&t->hashStream, MOX_OSAPI_HASH_KIND_MD5)) {
        TRACKER_ERROR(MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "hashStream.");
    } else {
        MOXOsapiInlineList_initialize(&t->fileInfoList);
        t->fileInfoListMutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
        if (t->fileInfoListMutex == nullptr) {
            TRACKER_ERROR(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "fileInfoListMutex.");
        } else {
            MOXNtpTime_packFromMillisec(t->pollPeriod, property->pollPeriod);
            t->notificationThreadSemaphore =
                MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
            if (t->notificationThreadSemaphore == nullptr) {
                TRACKER_ERROR(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "notificationThreadSemaphore.");
            } else {
                // The name need not be terminated within the array.
                char name[MOX_OSAPI_FILE_TRACKER_THREAD_NAME_SIZE + 1];
                memcpy(name, property->threadName, sizeof property->threadName);
                name[sizeof property->threadName] = '\0';
                t->notificationThread =
                    MOXOsapiJoinableThread_new(name, MOX_OSAPI_THREAD_PRIORITY_DEFAULT,
                                               kThreadOptions, -1, nullptr, trackerLoop, t);
                if (t->notificationThread == nullptr)
                    TRACKER_ERROR(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "notificationThread.");
                else
                    ok = true;
            }
        }
    }
    if (ok)
        return t;
    MOXOsapiFileTracker_finalize(t);
    TRACKER_ERROR(MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE,
                  "'struct MOXOsapiFileTracker' with size %zu bytes.",
                  sizeof(struct MOXOsapiFileTracker));
    MOXOsapiHeap_freeStructure(t);
    return nullptr;
}

} // extern "C"
